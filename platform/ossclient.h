#pragma once

// Our object-storage client: the calls of the storage service's C SDK that the transfer uses,
// over APR (pools, tables), libcurl and OpenSSL. It speaks the service's REST protocol:
//   initiate  POST /key?uploads                      -> <UploadId>
//   part      PUT  /key?partNumber=N&uploadId=U      -> ETag
//   list      GET  /key?uploadId=U                   -> <Part> list (paged by part-number-marker)
//   complete  POST /key?uploadId=U  <CompleteMultipartUpload>...
// signed with the V1 header signature
//   Authorization: OSS <id>:base64(HMAC-SHA1(secret, VERB \n Content-MD5 \n Content-Type \n Date \n
//                  x-oss- headers, resource))
// with resource "/bucket/key" and its sorted sub-resources. Virtual-host addressing
// (bucket.endpoint-host); path style ("/bucket/key") when the endpoint host is an IP address.
//
// A resumable upload keeps a checkpoint file (upload id, part size, confirmed parts with their
// ETags, and the file's size and modification time) written after every confirmed part through a
// temporary file and a rename; it is removed once the object is complete. A checkpoint that does
// not match the file, bucket, key, endpoint or part size, or whose upload id the store no longer
// knows (404 NoSuchUpload), is dropped and the upload starts again from part 1.

#include <apr_pools.h>
#include <apr_tables.h>

#include <atomic>
#include <cstdint>
#include <string>

typedef apr_pool_t aos_pool_t;
typedef apr_table_t aos_table_t;

struct aos_string_t
{
    int len = 0;
    char *data = nullptr;
};

struct aos_list_t
{
    aos_list_t *next = nullptr;
    aos_list_t *prev = nullptr;
};

// Outcome of a call: an HTTP status (2xx success), or a negative code of this client.
struct aos_status_t
{
    int code = 0;
    char *error_code = nullptr; // store's error code ("NoSuchUpload") or this client's
    char *error_msg = nullptr;
    char *req_id = nullptr;     // the store's x-oss-request-id; "" when none
};

// Negative codes.
enum : int {
    AOSE_STOPPED = -100,          // ended through the stop flag
    AOSE_INVALID_ARGUMENT = -991, // bad endpoint, bucket, key or parameters
    AOSE_OPEN_FILE_ERROR = -992,  // the local file cannot be read
    AOSE_FILE_CHANGED = -993,     // the local file changed size during the upload
    AOSE_CONNECTION_FAILED = -996,
    AOSE_REQUEST_TIMEOUT = -995,
    AOSE_REQUEST_FAILED = -998,   // other transport errors (TLS, connection dropped ...)
    AOSE_BAD_RESPONSE = -997,     // an answer without the expected content
};

struct aos_http_controller_t
{
    long connect_timeout_s = 10;
    long low_speed_limit = 1024; // bytes per second ...
    long low_speed_time_s = 30;  // ... for this long ends a request as timed out
    // The complete request instead: the store answers only once it has assembled the object, which
    // can take long for a large one, so that wait is bounded by this total time alone.
    long complete_timeout_s = 600;
};

struct oss_config_t
{
    aos_string_t endpoint;          // "https://host[:port]", "http://..." or a bare host (http)
    aos_string_t access_key_id;
    aos_string_t access_key_secret; // never logged
    aos_string_t ca_file;           // PEM of further CA certificates trusted besides the system's
    int is_cname = 0;
};

struct oss_request_options_t
{
    oss_config_t *config = nullptr;
    aos_http_controller_t *ctl = nullptr;
    aos_pool_t *pool = nullptr;
};

struct oss_resumable_clt_params_t
{
    int64_t part_size = 0;
    int thread_num = 1;
    int enable_checkpoint = 1;
    aos_string_t checkpoint_path; // empty: the local file's path + ".ucp"
};

struct oss_checkpoint_t; // opaque; made by oss_create_checkpoint_content

typedef void (*oss_progress_callback)(void *user, long long consumed_bytes, long long total_bytes);

// The store accepts at most this many parts, numbered from 1, of at most OssMaxPartSize bytes each;
// parts are enlarged (in 4 KiB steps) to fit.
constexpr int64_t OssMaxParts = 10000;
constexpr int64_t OssMaxPartSize = int64_t(5) << 30;
// An answer of the store is a small XML document; a longer one is refused once this much arrived.
constexpr size_t OssMaxAnswerBytes = size_t(1) << 20;

// Initialises APR and libcurl once per process; further calls do nothing. Returns 0.
int aos_http_io_initialize(const char *user_agent, int flags);

int aos_pool_create(aos_pool_t **pool, aos_pool_t *parent);
void aos_pool_destroy(aos_pool_t *pool);
void aos_str_set(aos_string_t *s, const char *text);
void aos_list_init(aos_list_t *list);
aos_table_t *aos_table_make(aos_pool_t *pool, int size);

oss_request_options_t *oss_request_options_create(aos_pool_t *pool);
oss_config_t *oss_config_create(aos_pool_t *pool);
aos_http_controller_t *aos_http_controller_create(aos_pool_t *pool, int owner);

oss_resumable_clt_params_t *oss_create_resumable_clt_params_content(aos_pool_t *pool, int64_t part_size,
                                                                    int thread_num, int enable_checkpoint,
                                                                    const char *checkpoint_path);

// Uploads the local file `filepath` as `bucket`/`object`, resuming from the checkpoint. Blocks until
// the object is complete, the store refuses, the transfer fails or *stop_flag becomes non-zero (code
// AOSE_STOPPED, also in the middle of a part). `progress` is called with `user` once at the start of a
// resumed upload and after every confirmed part. The status lives in options->pool.
aos_status_t *oss_resumable_upload_file(oss_request_options_t *options, const aos_string_t *bucket,
                                        const aos_string_t *object, const aos_string_t *filepath,
                                        aos_table_t *headers, aos_table_t *params,
                                        oss_resumable_clt_params_t *clt_params, oss_progress_callback progress,
                                        aos_table_t **resp_headers, aos_list_t *resp_body,
                                        const std::atomic<int> *stop_flag, void *user);

// The checkpoint path an upload of `filepath` with these parameters uses.
void oss_get_upload_checkpoint_path(oss_resumable_clt_params_t *clt_params, const aos_string_t *filepath,
                                    aos_pool_t *pool, aos_string_t *checkpoint_path);
int oss_does_file_exist(const aos_string_t *filepath, aos_pool_t *pool);
oss_checkpoint_t *oss_create_checkpoint_content(aos_pool_t *pool);
// 0 when the file was read as a checkpoint: a regular file, every field within its bounds.
int oss_load_checkpoint(aos_pool_t *pool, const aos_string_t *filepath, oss_checkpoint_t *checkpoint);
// 1 when the checkpoint belongs to the local file `filepath` as it is now (path, size, modification
// time) and to the part size an upload with these parameters uses: the checks an upload makes before
// it resumes from the checkpoint.
int oss_checkpoint_matches_file(const oss_checkpoint_t *checkpoint, const aos_string_t *filepath,
                                const oss_resumable_clt_params_t *clt_params);
// Bytes of the parts the checkpoint records as confirmed, never more than the file size it records.
void oss_get_checkpoint_done_size(oss_checkpoint_t *checkpoint, int64_t *done);

// Helpers, also used by the tests and the benchmark.
namespace OssWire {
struct Target
{
    std::string url;      // request URL without the query
    std::string host;     // endpoint host
    std::string resource; // "/bucket/key" as signed (key not encoded)
    bool pathStyle = false;
    bool valid = false;
};
// Addressing for an endpoint ("https://host:port", "http://...", or a bare host), bucket and key.
Target target(const std::string &endpoint, const std::string &bucket, const std::string &key);
// Percent-encoding of an object key for the URL ("/" kept).
std::string encodeKey(const std::string &key);
// The V1 signature: base64(HMAC-SHA1(secret, stringToSign)).
std::string sign(const std::string &secret, const std::string &stringToSign);
// "VERB\nContent-MD5\nContent-Type\nDate\n" + canonical x-oss- headers + resource (with sub-resources).
std::string stringToSign(const std::string &verb, const std::string &contentMd5, const std::string &contentType,
                         const std::string &date, const std::string &ossHeaders, const std::string &resource);
// RFC 1123 date in GMT of the current time.
std::string httpDate();
// The part size used for a file: the requested size, enlarged only as far as needed to stay
// within OssMaxParts parts, rounded up to 4 KiB.
int64_t partSizeFor(int64_t fileSize, int64_t requested);
} // namespace OssWire
