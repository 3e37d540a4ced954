/*
 * Implements, on APR pools, libcurl and OpenSSL, the small set of aos/oss calls needed for a
 * resumable multipart upload of one local file to an object store. Pool-made objects get their C++
 * destructors run when their pool is destroyed, so callers free only the pool. OssWire builds the
 * target URL and the signed resource, and signs each request with HMAC-SHA1. A line-based
 * checkpoint file records the upload id and every part the store has confirmed.
 * oss_resumable_upload_file either resumes from that checkpoint, after checking it against the
 * store's part list, or starts a new upload, then sends the missing parts and completes the
 * upload.
 */
#include "ossclient.h"

#include "regularfile.h"
#include "reservedhost.h"

#include <apr_general.h>
#include <arpa/inet.h>
#include <apr_strings.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Pools, strings, tables

int aos_http_io_initialize(const char *, int)
{
    // The arguments are ignored; APR and libcurl are set up once per process, however many threads
    // or pools call this.
    static std::once_flag once;
    std::call_once(once, [] {
        apr_initialize();
        curl_global_init(CURL_GLOBAL_ALL);
    });
    return 0;
}

int aos_pool_create(aos_pool_t **pool, aos_pool_t *parent)
{
    // Every pool creation runs the global setup first, so APR is initialised before its first pool
    // without a separate call from the user.
    aos_http_io_initialize(nullptr, 0);
    return apr_pool_create(pool, parent);
}

void aos_pool_destroy(aos_pool_t *pool)
{
    if (pool)
        apr_pool_destroy(pool);
}

void aos_str_set(aos_string_t *s, const char *text)
{
    // A null text becomes the empty string; the length comes from strlen, so the text must be
    // NUL-terminated and ends at its first NUL.
    s->data = const_cast<char *>(text ? text : "");
    s->len = int(strlen(s->data));
}

void aos_list_init(aos_list_t *list)
{
    // An empty circular list points to itself in both directions.
    list->next = list;
    list->prev = list;
}

aos_table_t *aos_table_make(aos_pool_t *pool, int size)
{
    return apr_table_make(pool, size);
}

namespace {

// Objects with a C++ life in an APR pool: destroyed when the pool is.
template <typename T>
apr_status_t destroyIn(void *obj)
{
    // Runs as a pool cleanup: only the destructor is called, because the memory belongs to the
    // pool and is freed with it.
    static_cast<T *>(obj)->~T();
    return APR_SUCCESS;
}

template <typename T>
T *makeIn(aos_pool_t *pool)
{
    // The object is value-initialised in pool memory, and its destructor is registered so that
    // members such as std::string release their heap memory when the pool is destroyed.
    void *mem = apr_palloc(pool, sizeof(T));
    T *obj = new (mem) T();
    // apr_pool_cleanup_null as the child cleanup means nothing runs for this object in a child
    // process after fork.
    apr_pool_cleanup_register(pool, obj, destroyIn<T>, apr_pool_cleanup_null);
    return obj;
}

std::string str(const aos_string_t *s)
{
    // A null string or null data gives an empty text, and a negative length is read as zero.
    return s && s->data ? std::string(s->data, size_t(std::max(s->len, 0))) : std::string();
}

char *dup(aos_pool_t *pool, const std::string &s)
{
    // Copies exactly the string's bytes into the pool and adds a NUL, so the result outlives the
    // std::string it came from.
    return apr_pstrmemdup(pool, s.data(), s.size());
}

} // namespace

oss_request_options_t *oss_request_options_create(aos_pool_t *pool)
{
    oss_request_options_t *o = makeIn<oss_request_options_t>(pool);
    // The upload takes its pool from the options, so every status and table it returns lives in
    // this pool.
    o->pool = pool;
    return o;
}

oss_config_t *oss_config_create(aos_pool_t *pool)
{
    return makeIn<oss_config_t>(pool);
}

aos_http_controller_t *aos_http_controller_create(aos_pool_t *pool, int)
{
    return makeIn<aos_http_controller_t>(pool);
}

oss_resumable_clt_params_t *oss_create_resumable_clt_params_content(aos_pool_t *pool, int64_t part_size,
                                                                    int thread_num, int enable_checkpoint,
                                                                    const char *checkpoint_path)
{
    // A zero part size or thread count is left to the upload to handle; partSizeFor maps a
    // non-positive part size to its default.
    oss_resumable_clt_params_t *c = makeIn<oss_resumable_clt_params_t>(pool);
    c->part_size = part_size;
    c->thread_num = thread_num;
    c->enable_checkpoint = enable_checkpoint;
    // The path is copied into the pool, so the caller's text may go away; with no path the
    // checkpoint name defaults to the file's path plus ".ucp".
    if (checkpoint_path)
        aos_str_set(&c->checkpoint_path, apr_pstrdup(pool, checkpoint_path));
    return c;
}

// ---------------------------------------------------------------------------------------------
// Wire helpers

namespace OssWire {

namespace {
bool isIpLiteral(const std::string &host)
{
    // A host starting with '[' is taken as a bracketed IPv6 literal without further checks; IPv4
    // literals are recognised by inet_pton.
    if (host.empty())
        return false;
    if (host.front() == '[')
        return true;
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1;
}
} // namespace

std::string encodeKey(const std::string &key)
{
    // Keeps unreserved characters and '/', and percent-encodes every other byte with uppercase
    // hex, so a multi-byte UTF-8 character becomes several escapes: "a b/é" gives "a%20b/%C3%A9".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(key.size() * 3);
    for (unsigned char c : key) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Target target(const std::string &endpoint, const std::string &bucket, const std::string &key)
{
    Target t;
    // An endpoint without a scheme is taken as plain HTTP; the scheme is compared
    // case-insensitively.
    std::string scheme = "http";
    std::string rest = endpoint;
    const size_t sep = rest.find("://");
    if (sep != std::string::npos) {
        scheme = rest.substr(0, sep);
        for (char &c : scheme)
            c = char(tolower(static_cast<unsigned char>(c)));
        rest = rest.substr(sep + 3);
    }
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    // Anything but a bare host with an optional port is refused: a path, user information ("@"),
    // another scheme, an empty or uppercase bucket. The returned Target then has valid false.
    if ((scheme != "http" && scheme != "https") || rest.empty() || rest.find('/') != std::string::npos
        || rest.find('@') != std::string::npos || bucket.empty()
        || bucket.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
        return t;
    // Host and port; "[v6]:port" keeps its brackets.
    std::string host = rest, port;
    // For "[v6]:port" the brackets stay in the host; any text after ']' must begin with ':'.
    if (rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return t;
        host = rest.substr(0, close + 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                return t;
            port = rest.substr(close + 2);
        }
    } else {
        // The last colon separates the port, so "h:8443" gives host "h" and port "8443"; "h:"
        // gives an empty port, which adds no ":" to the URL.
        const size_t colon = rest.rfind(':');
        if (colon != std::string::npos) {
            host = rest.substr(0, colon);
            port = rest.substr(colon + 1);
        }
    }
    if (host.empty() || (!port.empty() && port.find_first_not_of("0123456789") != std::string::npos))
        return t;
    const std::string hostPort = port.empty() ? "" : ":" + port;
    t.host = host;
    // An IP literal cannot carry the bucket as a subdomain, so such hosts use the path style
    // "host/bucket/key"; names use "bucket.host/key".
    t.pathStyle = isIpLiteral(host);
    t.resource = "/" + bucket + "/" + key;
    if (t.pathStyle)
        t.url = scheme + "://" + host + hostPort + "/" + bucket + "/" + encodeKey(key);
    else
        t.url = scheme + "://" + bucket + "." + host + hostPort + "/" + encodeKey(key);
    t.valid = true;
    return t;
}

std::string stringToSign(const std::string &verb, const std::string &contentMd5, const std::string &contentType,
                         const std::string &date, const std::string &ossHeaders, const std::string &resource)
{
    // Content-MD5, content type and date each end in a line break; the OSS headers are joined to
    // the resource directly, so a non-empty value must bring its own line breaks.
    return verb + "\n" + contentMd5 + "\n" + contentType + "\n" + date + "\n" + ossHeaders + resource;
}

std::string sign(const std::string &secret, const std::string &toSign)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t macLen = 0;
    // HMAC-SHA1 over the text with the secret; on failure the signature is empty and the request
    // is sent with it.
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, secret.data(), secret.size(),
                   reinterpret_cast<const unsigned char *>(toSign.data()), toSign.size(), mac, sizeof mac, &macLen))
        return std::string();
    unsigned char b64[64];
    // SHA-1's 20 bytes become 28 base64 characters.
    const int n = EVP_EncodeBlock(b64, mac, int(macLen));
    return std::string(reinterpret_cast<char *>(b64), size_t(n));
}

std::string httpDate()
{
    // Day and month names come from fixed tables rather than the locale, so the Date header and
    // the signed date are always in English and GMT.
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char buf[64];
    snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
             months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

int64_t partSizeFor(int64_t fileSize, int64_t requested)
{
    // A non-positive request falls back to 204800 bytes, and no request goes beyond
    // OssMaxPartSize.
    if (requested <= 0)
        requested = 204800;
    requested = std::min(requested, OssMaxPartSize);
    if (fileSize <= requested * OssMaxParts)
        return requested;
    // When the requested size would need more than OssMaxParts parts, the smallest size that fits
    // is rounded up to a multiple of 4096: if the division gives 5000, the part size is 8192.
    const int64_t needed = (fileSize + OssMaxParts - 1) / OssMaxParts;
    return (needed + 4095) / 4096 * 4096;
}

} // namespace OssWire

// ---------------------------------------------------------------------------------------------
// Checkpoint

struct oss_checkpoint_t
{
    // The fields in the checkpoint header: which file, in which state, went to which object, under
    // which upload id and part size.
    std::string file;
    int64_t size = -1;
    int64_t mtime = -1;
    std::string endpoint;
    std::string bucket;
    std::string key;
    std::string uploadId;
    int64_t partSize = 0;
    std::map<int, std::string> parts; // part number -> ETag, confirmed by the store
};

namespace {

const char *const CheckpointMagic = "QUORVEX-OSS-CHECKPOINT 1";
// A checkpoint holds a header and at most OssMaxParts short part lines: far below this.
constexpr size_t MaxCheckpointBytes = size_t(4) << 20;
constexpr size_t MaxEtagLength = 256;

// Parts of a file of `size` bytes in parts of `partSize` bytes (both within their bounds).
int64_t partCountOf(int64_t size, int64_t partSize)
{
    // An empty file still takes one part; otherwise parts round up: 10 bytes in parts of 4 give 3
    // parts.
    return size == 0 ? 1 : size / partSize + (size % partSize != 0 ? 1 : 0);
}

int64_t partLength(const oss_checkpoint_t &cp, int number)
{
    // The last part holds the rest: part 3 of a 10-byte file in parts of 4 starts at 8 and is 2
    // bytes long; a number beyond the file gives 0.
    const int64_t begin = int64_t(number - 1) * cp.partSize;
    return std::max<int64_t>(0, std::min(cp.partSize, cp.size - begin));
}

// Confirmed bytes; a checkpoint from loadCheckpoint keeps every term and the sum within its size.
int64_t doneBytes(const oss_checkpoint_t &cp)
{
    // A size or part size outside its bounds counts nothing, so a hand-made checkpoint cannot
    // overflow the sum; with size 10, part size 4 and parts 1 and 3, the result is 6.
    if (cp.size <= 0 || cp.partSize <= 0 || cp.partSize > OssMaxPartSize || cp.size > OssMaxPartSize * OssMaxParts)
        return 0;
    int64_t done = 0;
    for (const auto &part : cp.parts) {
        if (part.first >= 1 && part.first <= OssMaxParts)
            done += partLength(cp, part.first);
    }
    return std::min(done, cp.size);
}

bool validField(const std::string &s)
{
    // Each checkpoint field sits on one line, so any value with a line break is refused before it
    // could be written.
    return s.find('\n') == std::string::npos && s.find('\r') == std::string::npos;
}

// A decimal number (a sign only where allowed) that fills the whole text and fits into 64 bits.
bool parseNumber(const std::string &text, bool allowNegative, int64_t *out)
{
    // Twenty characters fit a sign and the nineteen digits of a 64-bit number; longer text is
    // refused before any arithmetic.
    if (text.empty() || text.size() > 20)
        return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' && allowNegative) {
        negative = true;
        i = 1;
    }
    if (i == text.size())
        return false;
    uint64_t value = 0;
    // The negative limit is one larger, so "-9223372036854775808" is read while
    // "9223372036854775808" is refused.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = uint64_t(c - '0');
        // The check runs before the multiplication, so value * 10 + digit never goes beyond the
        // limit.
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = negative ? int64_t(0 - value) : int64_t(value);
    return true;
}

// Size and modification time (nanoseconds) of a file that is a regular one.
bool fileFacts(const struct stat &st, int64_t *size, int64_t *mtime)
{
    // Only regular files give facts; the time is in nanoseconds, so a rewrite within the same
    // second still changes it.
    if (!S_ISREG(st.st_mode))
        return false;
    *size = int64_t(st.st_size);
    *mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// The checks an upload makes before it resumes: the checkpoint was written for this file, as it is
// now, with the part size this upload uses.
bool sameFile(const oss_checkpoint_t &cp, const oss_checkpoint_t &fresh)
{
    // Endpoint, bucket and key are not compared here; the upload compares them on its own.
    return cp.file == fresh.file && cp.size == fresh.size && cp.mtime == fresh.mtime
           && cp.partSize == fresh.partSize;
}

// The checkpoint file: a header written whole (temporary file + rename), then one line appended per
// confirmed part, so that the cost of a part does not grow with the number of parts before it. A
// crash can only cut the last line short; a line without its line break is ignored. Anything else
// that does not read (an unknown line, a number out of its bounds, a part beyond the file) makes
// the whole file count as no checkpoint.
bool loadCheckpoint(const std::string &path, oss_checkpoint_t *cp)
{
    std::string text;
    // A missing file, one that is not regular or one larger than MaxCheckpointBytes counts as no
    // checkpoint.
    if (!RegularFile::readAll(path, MaxCheckpointBytes, &text))
        return false;
    oss_checkpoint_t c;
    bool haveSize = false, haveMtime = false, havePartSize = false;
    int64_t partCount = 0;
    size_t pos = 0;
    bool magic = false, header = false;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            break; // a part line cut short by a crash
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!magic) {
            // The first complete line must be the magic line exactly; otherwise nothing in the
            // file is used.
            if (line != CheckpointMagic)
                return false;
            magic = true;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            return false;
        const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        // Header keys may come in any order, and a repeated one replaces the earlier value; only
        // after "parts=" are part lines read, and a repeated part number keeps its last ETag.
        if (header) {
            const size_t blank = value.find(' ');
            int64_t number = 0;
            // A part line is "part=<number> <etag>", with the number between 1 and the part count
            // of the header's size and part size.
            if (name != "part" || blank == std::string::npos || !parseNumber(value.substr(0, blank), false, &number)
                || number < 1 || number > partCount)
                return false;
            const std::string etag = value.substr(blank + 1);
            if (etag.empty() || etag.size() > MaxEtagLength)
                return false;
            c.parts[int(number)] = etag;
        } else if (name == "file") {
            c.file = value;
        } else if (name == "size") {
            // A size beyond what OssMaxParts parts of OssMaxPartSize can hold leaves haveSize
            // false, so the file is refused at "parts=".
            haveSize = parseNumber(value, false, &c.size) && c.size <= OssMaxPartSize * OssMaxParts;
        } else if (name == "mtime") {
            // The time may be negative, as a stat time before the epoch can be.
            haveMtime = parseNumber(value, true, &c.mtime);
        } else if (name == "endpoint") {
            c.endpoint = value;
        } else if (name == "bucket") {
            c.bucket = value;
        } else if (name == "key") {
            c.key = value;
        } else if (name == "upload_id") {
            c.uploadId = value;
        } else if (name == "part_size") {
            havePartSize = parseNumber(value, false, &c.partSize) && c.partSize >= 1 && c.partSize <= OssMaxPartSize;
        } else if (name == "parts") {
            // The confirmed parts follow; the header must be whole and consistent by now.
            if (!haveSize || !haveMtime || !havePartSize || c.file.empty() || c.uploadId.empty())
                return false;
            // With the bounds above, the count is computed without overflow; a part size far
            // smaller than the size can still give too many parts, which is refused.
            partCount = partCountOf(c.size, c.partSize);
            if (partCount > OssMaxParts)
                return false;
            header = true;
        } else {
            return false;
        }
    }
    // A file cut short before "parts=" holds no complete header and is no checkpoint.
    if (!header)
        return false;
    *cp = c;
    return true;
}

bool writeAll(int fd, const std::string &text)
{
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t w = write(fd, text.data() + off, text.size() - off);
        // An interrupted write is retried, and a short write goes on from where it stopped; a
        // zero-byte write is taken as failure so the loop cannot spin.
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        off += size_t(w);
    }
    return true;
}

std::string partLine(int number, const std::string &etag)
{
    // The format loadCheckpoint reads after "parts=": "part=3 <etag>" and a line break.
    return "part=" + std::to_string(number) + " " + etag + "\n";
}

// The whole checkpoint, through a temporary file and a rename: the old or the new one survives a crash.
bool saveCheckpoint(const std::string &path, const oss_checkpoint_t &cp)
{
    // The header ends with "parts=", followed by the parts already confirmed, so a rewrite carries
    // them over.
    std::string text = std::string(CheckpointMagic) + "\n";
    text += "file=" + cp.file + "\n";
    text += "size=" + std::to_string(cp.size) + "\n";
    text += "mtime=" + std::to_string(cp.mtime) + "\n";
    text += "endpoint=" + cp.endpoint + "\n";
    text += "bucket=" + cp.bucket + "\n";
    text += "key=" + cp.key + "\n";
    text += "upload_id=" + cp.uploadId + "\n";
    text += "part_size=" + std::to_string(cp.partSize) + "\n";
    text += "parts=\n";
    for (const auto &part : cp.parts)
        text += partLine(part.first, part.second);
    // A new file of our own: whatever else lies at the temporary name (a FIFO would block the
    // open) goes first, and a link is not followed.
    const std::string tmp = path + ".tmp";
    // Removes whatever lies at the temporary name first, so that O_EXCL can create a new regular
    // file there.
    unlink(tmp.c_str());
    // O_EXCL and O_NOFOLLOW make the open fail rather than write through a link or into a file
    // left there between the unlink and the open; the mode keeps the file to its owner.
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, text);
    // A failed close counts as a failed write, and only a completely written file replaces the old
    // checkpoint; on any failure the temporary file is removed and the old checkpoint stays.
    if (close(fd) != 0 || !written || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// One confirmed part, appended in a single write.
bool appendPart(const std::string &path, int number, const std::string &etag)
{
    const int fd = RegularFile::openForAppending(path);
    if (fd < 0)
        return false;
    // One write of the whole line: a crash leaves either the line or a short tail without a line
    // break, which loadCheckpoint skips.
    const bool written = writeAll(fd, partLine(number, etag));
    return close(fd) == 0 && written;
}

} // namespace

void oss_get_upload_checkpoint_path(oss_resumable_clt_params_t *clt_params, const aos_string_t *filepath,
                                    aos_pool_t *pool, aos_string_t *checkpoint_path)
{
    std::string path = str(&clt_params->checkpoint_path);
    // The same default name as the upload uses, so both find the same checkpoint.
    if (path.empty())
        path = str(filepath) + ".ucp";
    aos_str_set(checkpoint_path, dup(pool, path));
}

int oss_does_file_exist(const aos_string_t *filepath, aos_pool_t *)
{
    struct stat st;
    // stat follows links; only a regular file counts as existing, and a folder or device gives 0.
    return stat(str(filepath).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

oss_checkpoint_t *oss_create_checkpoint_content(aos_pool_t *pool)
{
    return makeIn<oss_checkpoint_t>(pool);
}

int oss_load_checkpoint(aos_pool_t *, const aos_string_t *filepath, oss_checkpoint_t *checkpoint)
{
    // 0 for a checkpoint that read completely, -1 for anything else; on -1 the checkpoint passed
    // in is left as it was.
    return loadCheckpoint(str(filepath), checkpoint) ? 0 : -1;
}

int oss_checkpoint_matches_file(const oss_checkpoint_t *checkpoint, const aos_string_t *filepath,
                                const oss_resumable_clt_params_t *clt_params)
{
    if (!checkpoint || !clt_params)
        return 0;
    oss_checkpoint_t fresh;
    fresh.file = str(filepath);
    struct stat st;
    // The file's current size and time are compared with the checkpoint's, so a file changed since
    // the checkpoint gives 0.
    if (stat(fresh.file.c_str(), &st) != 0 || !fileFacts(st, &fresh.size, &fresh.mtime))
        return 0;
    // The part size is derived exactly as the upload derives it, so a checkpoint saved under
    // another requested part size does not match.
    fresh.partSize = OssWire::partSizeFor(fresh.size, clt_params->part_size);
    return sameFile(*checkpoint, fresh) ? 1 : 0;
}

void oss_get_checkpoint_done_size(oss_checkpoint_t *checkpoint, int64_t *done)
{
    *done = checkpoint ? doneBytes(*checkpoint) : 0;
}

// ---------------------------------------------------------------------------------------------
// Requests

namespace {

struct Reply
{
    // Negative codes come from transport failures, positive ones are HTTP status codes.
    int code = 0; // HTTP status, or a negative code of this client
    std::string body;
    std::string requestId;
    std::string etag;
    std::string errorCode;
    std::string errorMsg;
    bool tooLarge = false; // receiving stopped at OssMaxAnswerBytes
};

std::string xmlValue(const std::string &xml, const std::string &tag, size_t from = 0, size_t *after = nullptr)
{
    // Finds the first element with this tag at or after `from`, without nesting or entity
    // decoding; an absent element and an empty one both give an empty text.
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const size_t b = xml.find(open, from);
    if (b == std::string::npos)
        return std::string();
    const size_t e = xml.find(close, b + open.size());
    if (e == std::string::npos)
        return std::string();
    // `after` points just past the closing tag, so a caller can step through repeated elements.
    if (after)
        *after = e + close.size();
    return xml.substr(b + open.size(), e - b - open.size());
}

std::string xmlEscape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

class Session
{
public:
    // The credentials and CA file are copied out of the configuration, so the session does not
    // depend on the pool strings staying unchanged; one curl handle serves every request of the
    // session.
    Session(const oss_config_t &config, const aos_http_controller_t &ctl, const std::atomic<int> *stop)
        : m_endpoint(str(&config.endpoint)), m_keyId(str(&config.access_key_id)),
          m_secret(str(&config.access_key_secret)), m_caFile(str(&config.ca_file)), m_ctl(ctl), m_stop(stop)
    {
        m_curl = curl_easy_init();
    }
    ~Session()
    {
        if (m_curl)
            curl_easy_cleanup(m_curl);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const std::string &endpoint() const { return m_endpoint; }
    // Acquire pairs with a release store of the stop flag by another thread, so a stop set there
    // is seen at the next check.
    bool stopped() const { return m_stop && m_stop->load(std::memory_order_acquire) != 0; }

    // One signed request. `query` is the sub-resource part ("uploads", "partNumber=1&uploadId=x"),
    // `extraQuery` further parameters that are not signed. A request ends when it stays below the
    // controller's low speed for its time; with `totalTimeoutS` > 0 only when it takes longer than that.
    Reply request(const char *verb, const OssWire::Target &t, const std::string &query, const std::string &extraQuery,
                  const char *contentType, const char *body, size_t bodyLen, long totalTimeoutS = 0)
    {
        Reply r;
        if (!m_curl) {
            r.code = AOSE_REQUEST_FAILED;
            r.errorCode = "InitFailed";
            r.errorMsg = "curl_easy_init failed";
            return r;
        }
        // The handle keeps connections between requests, but the reset drops the previous
        // request's options, so each request sets all of its own.
        curl_easy_reset(m_curl);
        std::string url = t.url;
        if (!query.empty() || !extraQuery.empty())
            url += "?" + query + (query.empty() || extraQuery.empty() ? "" : "&") + extraQuery;
        const std::string date = OssWire::httpDate();
        const std::string resource = t.resource + (query.empty() ? "" : "?" + query);
        // The signed content type must be the one sent, so a request without one signs an empty
        // type and below removes curl's default header.
        const std::string toSign = OssWire::stringToSign(verb, "", contentType ? contentType : "", date, "", resource);
        const std::string auth = "Authorization: OSS " + m_keyId + ":" + OssWire::sign(m_secret, toSign);

        curl_slist *hdrs = nullptr;
        hdrs = curl_slist_append(hdrs, ("Date: " + date).c_str());
        hdrs = curl_slist_append(hdrs, auth.c_str());
        // In libcurl, a header name with nothing after its colon removes the header curl would
        // add; "Expect:" likewise stops curl from waiting for "100 Continue" before a body.
        hdrs = curl_slist_append(hdrs, contentType ? (std::string("Content-Type: ") + contentType).c_str()
                                                   : "Content-Type:");
        hdrs = curl_slist_append(hdrs, "Expect:");

        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // No signals from curl for timeouts, as needed when requests run outside the main thread.
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, hdrs);
        curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, m_ctl.connect_timeout_s);
        // A request has either an overall limit or the low-speed rule, never both.
        if (totalTimeoutS > 0) {
            curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, totalTimeoutS);
        } else {
            curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, m_ctl.low_speed_limit);
            curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, m_ctl.low_speed_time_s);
        }
        curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!m_caFile.empty()) {
            // The extra CAs are added to the TLS context, so peer and host checks stay on and the
            // system's CAs keep counting.
            curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_FUNCTION, &Session::addExtraCas);
            curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_DATA, this);
        }
        // Progress callbacks must be switched on for onProgress to run; it is the only way a stop
        // reaches a running transfer.
        curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, &Session::onProgress);
        curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &Session::onBody);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &r);
        curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, &Session::onHeader);
        curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &r);
        if (strcmp(verb, "GET") == 0) {
            curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
        } else {
            // Every verb other than GET sends its body as POST fields, and CUSTOMREQUEST then
            // changes the verb, which is how PUT of a part is sent; the body is not copied, so it
            // must stay valid until curl_easy_perform returns.
            curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body ? body : "");
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodyLen));
            if (strcmp(verb, "POST") != 0)
                curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, verb);
        }
        const CURLcode rc = curl_easy_perform(m_curl);
        curl_slist_free_all(hdrs);
        if (rc != CURLE_OK) {
            r.body.clear();
            r.errorMsg = curl_easy_strerror(rc);
            // The abort code alone does not tell a stop from other callback aborts, so the stop
            // flag is read again.
            if (rc == CURLE_ABORTED_BY_CALLBACK && stopped()) {
                r.code = AOSE_STOPPED;
                r.errorCode = "Stopped";
            } else if (rc == CURLE_WRITE_ERROR && r.tooLarge) {
                r.code = AOSE_BAD_RESPONSE;
                r.errorCode = "BadResponse";
                r.errorMsg = "the answer is too large";
            } else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) {
                r.code = AOSE_CONNECTION_FAILED;
                r.errorCode = "ConnectionFailed";
            } else if (rc == CURLE_OPERATION_TIMEDOUT) {
                r.code = AOSE_REQUEST_TIMEOUT;
                r.errorCode = "RequestTimeout";
            } else {
                r.code = AOSE_REQUEST_FAILED;
                r.errorCode = "RequestFailed";
            }
            return r;
        }
        long status = 0;
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
        r.code = int(status);
        // For an error answer the store's XML gives the error code and message; the request id is
        // taken from the body only when no header carried it.
        if (r.code < 200 || r.code > 299) {
            r.errorCode = xmlValue(r.body, "Code");
            r.errorMsg = xmlValue(r.body, "Message");
            if (r.requestId.empty())
                r.requestId = xmlValue(r.body, "RequestId");
        }
        return r;
    }

private:
    static size_t onBody(char *data, size_t size, size_t n, void *user)
    {
        auto *r = static_cast<Reply *>(user);
        // Returning fewer bytes than received makes curl end the transfer with CURLE_WRITE_ERROR,
        // and tooLarge lets request() tell this from other write failures.
        if (r->body.size() + size * n > OssMaxAnswerBytes) {
            r->tooLarge = true;
            return 0; // ends the request: nothing more is received
        }
        r->body.append(data, size * n);
        return size * n;
    }

    static size_t onHeader(char *data, size_t size, size_t n, void *user)
    {
        auto *r = static_cast<Reply *>(user);
        std::string line(data, size * n);
        // Header lines arrive with their CR LF; names are compared in lower case, and leading
        // spaces are trimmed from values.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char &c : name)
                c = char(tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            const size_t b = value.find_first_not_of(' ');
            value = b == std::string::npos ? std::string() : value.substr(b);
            if (name == "x-oss-request-id")
                r->requestId = value;
            else if (name == "etag")
                r->etag = value;
        } else if (line.rfind("HTTP/", 0) == 0) {
            // Each status line starts a new answer, so headers of an interim answer do not remain
            // in the reply.
            r->requestId.clear(); // a new answer (after "100 Continue")
            r->etag.clear();
        }
        return size * n;
    }

    static int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // A non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
        return static_cast<Session *>(user)->stopped() ? 1 : 0;
    }

    // Adds the certificates of the extra CA file to the ones the system trusts.
    static CURLcode addExtraCas(CURL *, void *sslctx, void *user)
    {
        auto *self = static_cast<Session *>(user);
        X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslctx));
        FILE *f = fopen(self->m_caFile.c_str(), "r");
        // An unreadable CA file is not an error: the connection then relies on the system's CAs
        // alone.
        if (!f)
            return CURLE_OK; // only the system's CAs then
        // Reading stops at the end of the file or at the first block that is not a certificate;
        // the store takes its own reference, so each certificate is freed here.
        while (X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
        fclose(f);
        return CURLE_OK;
    }

    std::string m_endpoint, m_keyId, m_secret, m_caFile;
    aos_http_controller_t m_ctl;
    const std::atomic<int> *m_stop;
    CURL *m_curl = nullptr;
};

aos_status_t *makeStatus(aos_pool_t *pool, int code, const std::string &errorCode, const std::string &msg,
                         const std::string &reqId)
{
    // Zeroed pool memory, with every text copied into the pool, so the status outlives the reply
    // and the session.
    auto *s = static_cast<aos_status_t *>(apr_pcalloc(pool, sizeof(aos_status_t)));
    s->code = code;
    s->error_code = dup(pool, errorCode);
    s->error_msg = dup(pool, msg);
    s->req_id = dup(pool, reqId);
    return s;
}

aos_status_t *statusOf(aos_pool_t *pool, const Reply &r)
{
    return makeStatus(pool, r.code, r.errorCode, r.errorMsg, r.requestId);
}

bool noSuchUpload(const Reply &r)
{
    // Only this pair means the upload id is no longer known; any other 404 is an ordinary failure.
    return r.code == 404 && r.errorCode == "NoSuchUpload";
}

// A part number or marker of an answer: OssMaxParts + 1 stands for anything larger, -1 for no number.
int64_t partNumberOf(const std::string &text)
{
    // Non-digit text gives -1; digits too long for 64 bits, as "99999999999999999999999", give
    // OssMaxParts + 1.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    int64_t value = 0;
    if (!parseNumber(text, false, &value))
        return OssMaxParts + 1; // beyond 64 bits
    return std::min(value, OssMaxParts + 1);
}

// Parts the store holds for an upload, paged by part-number-marker.
Reply listParts(Session &session, const OssWire::Target &t, const std::string &uploadId,
                std::map<int, std::string> *parts)
{
    // Pages of at most 1000 parts; the marker is the highest part number seen so far, and the next
    // page starts after it.
    int64_t marker = 0;
    for (;;) {
        std::string extra = "max-parts=1000";
        if (marker > 0)
            extra += "&part-number-marker=" + std::to_string(marker);
        Reply r = session.request("GET", t, "uploadId=" + uploadId, extra, nullptr, nullptr, 0);
        if (r.code < 200 || r.code > 299)
            return r;
        size_t pos = 0, after = 0;
        std::string part;
        int64_t last = marker;
        // Steps through the Part elements in order; an element with an empty body ends the page.
        while (!(part = xmlValue(r.body, "Part", pos, &after)).empty()) {
            pos = after;
            const int64_t number = partNumberOf(xmlValue(part, "PartNumber"));
            // Numbers outside 1..OssMaxParts are not stored, but still move `last` forward.
            if (number >= 1 && number <= OssMaxParts)
                (*parts)[int(number)] = xmlValue(part, "ETag");
            last = std::max(last, number);
        }
        if (xmlValue(r.body, "IsTruncated") != "true")
            return r;
        const int64_t next = partNumberOf(xmlValue(r.body, "NextPartNumberMarker"));
        // A truncated page that moves neither the stated marker nor the highest part number would
        // repeat forever, so it ends the listing as a bad answer.
        if (next <= marker && last <= marker) {
            r.code = AOSE_BAD_RESPONSE;
            r.errorCode = "BadResponse";
            r.errorMsg = "part list does not advance";
            return r;
        }
        marker = std::max(next, last);
        // Every page moves the marker on, and no part lies beyond the last part number: so the list
        // takes at most OssMaxParts pages and an empty last one; one that claims more is not followed.
        if (marker > OssMaxParts) {
            r.code = AOSE_BAD_RESPONSE;
            r.errorCode = "BadResponse";
            r.errorMsg = "part list goes on beyond the last part number";
            return r;
        }
    }
}

std::string unquoted(std::string s)
{
    // The store may send ETags with or without quotes: "\"abc\"" and "abc" compare equal after
    // this.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

} // namespace

aos_status_t *oss_resumable_upload_file(oss_request_options_t *options, const aos_string_t *bucket,
                                        const aos_string_t *object, const aos_string_t *filepath,
                                        aos_table_t *, aos_table_t *, oss_resumable_clt_params_t *clt_params,
                                        oss_progress_callback progress, aos_table_t **resp_headers,
                                        aos_list_t *, const std::atomic<int> *stop_flag, void *user)
{
    aos_pool_t *pool = options->pool;
    // An empty table, so the caller finds a table even though no answer headers are collected.
    if (resp_headers)
        *resp_headers = apr_table_make(pool, 0);
    if (!options->config || !clt_params)
        return makeStatus(pool, AOSE_INVALID_ARGUMENT, "InvalidArgument", "no configuration", "");
    const oss_config_t &config = *options->config;
    aos_http_controller_t ctl;
    // Without a controller in the options, the controller type's default values apply.
    if (options->ctl)
        ctl = *options->ctl;

    const std::string endpoint = str(&config.endpoint), bucketName = str(bucket), key = str(object);
    const std::string file = str(filepath);
    const OssWire::Target t = OssWire::target(endpoint, bucketName, key);
    if (!t.valid || key.empty())
        return makeStatus(pool, AOSE_INVALID_ARGUMENT, "InvalidArgument", "invalid endpoint, bucket or key", "");
    // A reserved name is never looked up (an unconfigured profile fails here, on the machine).
    std::string bareHost = t.host;
    // The reserved-host check is given the address without brackets: "[::1]" is checked as "::1".
    if (!bareHost.empty() && bareHost.front() == '[')
        bareHost = bareHost.substr(1, bareHost.size() - 2);
    if (refuseReservedHost(QString::fromStdString(bareHost)))
        return makeStatus(pool, AOSE_CONNECTION_FAILED, "ConnectionFailed", "reserved host name", "");

    const int fd = RegularFile::openForReading(file);
    // EINVAL from the open is reported as "not a regular file"; any other errno is reported in its
    // own words.
    if (fd < 0)
        return makeStatus(pool, AOSE_OPEN_FILE_ERROR, "OpenFileFail",
                          errno == EINVAL ? "not a regular file" : strerror(errno), "");
    // Closes the descriptor on every return below.
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    oss_checkpoint_t fresh;
    fresh.file = file;
    struct stat st;
    // The facts come from the open descriptor, so they describe the very file that is read.
    if (fstat(fd, &st) != 0 || !fileFacts(st, &fresh.size, &fresh.mtime))
        return makeStatus(pool, AOSE_OPEN_FILE_ERROR, "OpenFileFail", "not a regular file", "");
    if (fresh.size > OssMaxPartSize * OssMaxParts)
        return makeStatus(pool, AOSE_INVALID_ARGUMENT, "InvalidArgument", "the file is too large for the store", "");
    fresh.endpoint = endpoint;
    fresh.bucket = bucketName;
    fresh.key = key;
    fresh.partSize = OssWire::partSizeFor(fresh.size, clt_params->part_size);
    // Every value that goes into a checkpoint line is checked before any request, so a checkpoint
    // can always be written and read back.
    if (!validField(file) || !validField(endpoint) || !validField(bucketName) || !validField(key))
        return makeStatus(pool, AOSE_INVALID_ARGUMENT, "InvalidArgument", "line break in a name", "");

    std::string cpPath = str(&clt_params->checkpoint_path);
    if (cpPath.empty())
        cpPath = file + ".ucp";
    const bool useCheckpoint = clt_params->enable_checkpoint != 0;

    Session session(config, ctl, stop_flag);
    // The same count as partCountOf: a 10-byte file in parts of 4 gives 3, an empty file 1.
    const int64_t partCount = fresh.size == 0 ? 1 : (fresh.size + fresh.partSize - 1) / fresh.partSize;
    std::vector<char> buffer;

    oss_checkpoint_t cp;
    bool resumed = false;
    if (useCheckpoint && loadCheckpoint(cpPath, &cp)) {
        // Besides the file's state and part size, the checkpoint must name the same object, or its
        // upload id belongs to another one.
        const bool same = sameFile(cp, fresh) && cp.endpoint == fresh.endpoint && cp.bucket == fresh.bucket
                          && cp.key == fresh.key;
        if (same) {
            std::map<int, std::string> stored;
            // The store's own list decides which parts are really there; parts it lacks are sent
            // again.
            const Reply r = listParts(session, t, cp.uploadId, &stored);
            if (r.code >= 200 && r.code <= 299) {
                // Only parts that both sides know (same ETag) count as done.
                for (auto it = cp.parts.begin(); it != cp.parts.end();) {
                    auto s = stored.find(it->first);
                    // A part is kept only when the store has it with the same ETag and it lies
                    // within this file's part count.
                    if (it->first > partCount || s == stored.end() || unquoted(s->second) != unquoted(it->second))
                        it = cp.parts.erase(it);
                    else
                        ++it;
                }
                resumed = true;
                // The checkpoint is rewritten whole, so the part lines dropped here are gone from
                // the file too.
                saveCheckpoint(cpPath, cp);
            } else if (!noSuchUpload(r)) {
                // A failure other than an unknown upload returns with the checkpoint kept for a
                // later attempt.
                return statusOf(pool, r); // the checkpoint stays for a later attempt
            }
        }
        // A checkpoint for another file or object, or for an upload the store no longer knows, is
        // deleted before a new upload starts.
        if (!resumed)
            unlink(cpPath.c_str());
    }

    // A second pass runs only when the store answered NoSuchUpload in the first; the second pass
    // returns its error instead.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!resumed) {
            // A new upload starts from the fresh facts with no confirmed parts.
            cp = fresh;
            if (session.stopped())
                return makeStatus(pool, AOSE_STOPPED, "Stopped", "stopped", "");
            const Reply r = session.request("POST", t, "uploads", "", "application/octet-stream", nullptr, 0);
            if (r.code < 200 || r.code > 299)
                return statusOf(pool, r);
            cp.uploadId = xmlValue(r.body, "UploadId");
            // The id goes into a checkpoint line and into the query unencoded, so an id with a
            // line break or any of "&#? " is refused.
            if (cp.uploadId.empty() || !validField(cp.uploadId)
                || cp.uploadId.find_first_of("&#? ") != std::string::npos)
                return makeStatus(pool, AOSE_BAD_RESPONSE, "BadResponse", "no usable upload id", r.requestId);
            if (useCheckpoint)
                saveCheckpoint(cpPath, cp);
        } else if (progress) {
            // A resumed upload first reports what it already has, so progress does not start from
            // zero.
            progress(user, doneBytes(cp), cp.size);
        }
        int64_t done = doneBytes(cp);

        bool restart = false;
        // Parts go out in order, skipping confirmed ones, until all are sent or the store forgets
        // the upload.
        for (int number = 1; number <= partCount && !restart; ++number) {
            if (cp.parts.count(number))
                continue;
            if (session.stopped())
                return makeStatus(pool, AOSE_STOPPED, "Stopped", "stopped", "");
            const int64_t offset = int64_t(number - 1) * cp.partSize;
            const int64_t length = partLength(cp, number);
            buffer.resize(size_t(length));
            int64_t got = 0;
            while (got < length) {
                // pread reads at the part's offset without moving a shared position; short reads
                // continue and EINTR retries.
                const ssize_t n = pread(fd, buffer.data() + got, size_t(length - got), off_t(offset + got));
                if (n < 0 && errno == EINTR)
                    continue;
                // End of file before the part is full means the file became shorter since the
                // upload began.
                if (n <= 0)
                    return makeStatus(pool, n == 0 ? AOSE_FILE_CHANGED : AOSE_OPEN_FILE_ERROR,
                                      n == 0 ? "FileChanged" : "ReadFileFail",
                                      n == 0 ? "the file became shorter" : strerror(errno), "");
                got += n;
            }
            const Reply r = session.request("PUT", t,
                                            "partNumber=" + std::to_string(number) + "&uploadId=" + cp.uploadId, "",
                                            "application/octet-stream", buffer.data(), buffer.size());
            // Only in the first pass does an unknown upload lead to a new one; the loop ends at
            // once and the new upload starts from part 1.
            if (noSuchUpload(r) && attempt == 0) {
                restart = true;
                break;
            }
            if (r.code < 200 || r.code > 299)
                return statusOf(pool, r);
            // The ETag is required to complete the upload and is written to a checkpoint line, so
            // it must be present and free of line breaks.
            if (r.etag.empty() || !validField(r.etag))
                return makeStatus(pool, AOSE_BAD_RESPONSE, "BadResponse", "part answer without ETag", r.requestId);
            // The part counts as done in memory at once; a failed append to the checkpoint only
            // means the part is checked again on a later resume.
            cp.parts[number] = r.etag;
            if (useCheckpoint)
                appendPart(cpPath, number, r.etag);
            done += length;
            if (progress)
                progress(user, done, cp.size);
        }
        if (!restart) {
            if (session.stopped())
                return makeStatus(pool, AOSE_STOPPED, "Stopped", "stopped", "");
            // std::map gives the parts in ascending number order; ETags are escaped, so their
            // quotes become "&quot;".
            std::string xml = "<CompleteMultipartUpload>\n";
            for (const auto &part : cp.parts)
                xml += "<Part><PartNumber>" + std::to_string(part.first) + "</PartNumber><ETag>"
                       + xmlEscape(part.second) + "</ETag></Part>\n";
            xml += "</CompleteMultipartUpload>\n";
            // The store answers once it has assembled the object: no speed rule while waiting.
            const Reply r = session.request("POST", t, "uploadId=" + cp.uploadId, "", "application/xml", xml.data(),
                                            xml.size(), std::max(ctl.complete_timeout_s, 1L));
            if (noSuchUpload(r) && attempt == 0) {
                restart = true;
            } else {
                // Only a completed upload removes the checkpoint; any other failure keeps it for a
                // later resume.
                if (r.code >= 200 && r.code <= 299 && useCheckpoint)
                    unlink(cpPath.c_str());
                return statusOf(pool, r);
            }
        }
        // The store no longer knows the upload id: start a new upload from part 1.
        if (useCheckpoint)
            unlink(cpPath.c_str());
        // The next pass then starts a new upload, beginning with part 1.
        resumed = false;
    }
    return makeStatus(pool, 404, "NoSuchUpload", "the upload id was refused twice", "");
}
