#pragma once

#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <string>

#include "ossclient.h"

// One storage profile: a bucket on an endpoint, with the key pair for it.
struct StOssInfo
{
    QString st_Oss_Path;              // base URL of the bucket, ending in "/"
    std::string st_Oss_EndPoint;      // endpoint URL without path or closing "/"
    std::string st_Access_Key_Id;
    std::string st_Access_Key_Secret; // never logged
    std::string st_Bucket_Name;
    std::string st_Obejct_Name;       // object folder, "RECORD"; used by no transfer
};

// Moves one local file into a bucket by resumable multipart upload, on a thread of its own.
// Reports progress(percent, bytes confirmed) and one result(int): 1 stored, 0 failed, 2 stopped.
//
// Storage profiles are deployment values from the general section of "IvraServer.ini":
// "OssEndPoint0"/"OssBucket0" and "OssEndPoint1"/"OssBucket1" (in list order) with the shared key
// pair "OssAccessKeyId"/"OssAccessKeySecret"; log mode uses "LogOssEndPoint", "LogOssBucket",
// "LogOssAccessKeyId" and "LogOssAccessKeySecret". "ExtraCaFile" names further trusted CAs.
//
// Life: construct -> init() -> start() -> one result -> start() again for another attempt (the
// checkpoint decides where it resumes). stop() ends a running transfer (result 2) and returns once the
// thread has ended; the destructor stops a running transfer too.
class OssUpload : public QThread
{
    Q_OBJECT
public:
    OssUpload(std::string src, std::string dst, QObject *parent = nullptr);
    ~OssUpload() override;

    void setLogFlag(bool flag);
    bool init();
    // Clears the stop flag and starts the transfer thread.
    void start(QThread::Priority priority = QThread::InheritPriority);
    void stop();
    // Bytes the checkpoint of this transfer records as uploaded; 0 when there is none. Not while
    // the transfer runs.
    qint64 getCheckPointDoneSize();

    // Profiles.
    static void oss_info_init();
    static void get_oss_info(QString addr);
    static void oss_info_deinit();
    static bool global_init();
    static void global_deinit();

    // Base URL of a bucket on an endpoint, as the store addresses it (empty when either is empty).
    static QString basePathFor(const std::string &endpoint, const std::string &bucket);
    // Whole percent of `total` that `done` makes, within 0 and 100 (0 for a total of 0 or less).
    static int percentOf(qint64 done, qint64 total);
    // An object key this transfer accepts: relative, "/"-separated, no empty, "." or ".." segment,
    // no control character or backslash.
    static bool isValidObjectKey(const std::string &key);

    static QString Oss_Path;
    static std::string Oss_EndPoint;
    static std::string Access_Key_Id;
    static std::string Access_Key_Secret;
    static std::string Bucket_Name;
    static std::string Obejct_Name;
    static QList<StOssInfo *> ListOssInfo;

signals:
    void progress(int percent, qlonglong doneBytes);
    void result(int code);

protected:
    void run() override;

private:
    friend void percentage_local(void *p, qint64 consumed_bytes, qint64 total_bytes);

    void init_request_options(oss_request_options_t *opts, int cname);
    void init_config(oss_config_t *config, int cname);
    void resumable_upload_with_resumable();
    // The checkpoint file to hand to the client: chkFileName when it can be read, else none.
    const char *existingCheckpointName();

    std::string srcFileName;
    std::string dstFileName;
    std::string chkFileName;
    std::atomic<int> iexit{0}; // read by the client on the transfer thread
    aos_pool_t *p = nullptr;
    aos_string_t bucket;
    aos_string_t object;
    aos_string_t filename;
    aos_status_t *s = nullptr;
    int is_cname = 0;
    aos_table_t *headers = nullptr;
    aos_table_t *resp_headers = nullptr;
    aos_list_t resp_body;
    oss_request_options_t *options = nullptr;
    oss_resumable_clt_params_t *clt_params = nullptr;
    bool logFlag = false;

    // Values of the transfer, fixed by init() on the GUI thread.
    std::string endPoint;
    std::string keyId;
    std::string keySecret;
    std::string bucketName;
    std::string caFile;
};

// Progress callback handed to the client; `p` is the OssUpload.
void percentage_local(void *p, qint64 consumed_bytes, qint64 total_bytes);
