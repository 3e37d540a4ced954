/*
 * Uploads one local file to object storage by resumable multipart transfer on its own thread.
 * Storage profiles come from the server ini file. oss_info_init fills a static list once,
 * get_oss_info copies the profile matching an endpoint into the static fields, and each instance's
 * init() copies either those fields or the log profile into its own strings. The expected order is
 * oss_info_init, get_oss_info, construct, setLogFlag, init, then start. run() drives the client,
 * which reports through percentage_local and emits one result per attempt.
 */
#include "ossupload.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include "inifile.h"
#include "regularfile.h"
#include <QUrl>

#include <cstdio>

QString OssUpload::Oss_Path;
std::string OssUpload::Oss_EndPoint;
std::string OssUpload::Access_Key_Id;
std::string OssUpload::Access_Key_Secret;
std::string OssUpload::Bucket_Name;
std::string OssUpload::Obejct_Name;
QList<StOssInfo *> OssUpload::ListOssInfo;

namespace {

// Part size in bytes for each multipart piece. The checkpoint lookup in getCheckPointDoneSize
// passes the same value as the transfer, so both compute the same checkpoint path.
constexpr int64_t PartSize = 204800;
const char *const ServerFile = "IvraServer.ini";
const char *const ObjectFolder = "RECORD";

std::string iniText(const IniSettings &s, const char *key)
{
    const QVariant v = s.value(QLatin1String(key));
    // A value holding commas comes back from the settings as a string list, so joining it with ","
    // rebuilds a single text before it is trimmed.
    const QString text = v.type() == QVariant::StringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
    return text.trimmed().toStdString();
}

} // namespace

// Returns empty when the client cannot form a valid target from the endpoint and bucket, not only
// when one of them is empty.
QString OssUpload::basePathFor(const std::string &endpoint, const std::string &bucket)
{
    if (endpoint.empty() || bucket.empty())
        return QString();
    const OssWire::Target t = OssWire::target(endpoint, bucket, std::string());
    if (!t.valid)
        return QString();
    return QString::fromStdString(t.url); // ends in "/" (empty key)
}

bool OssUpload::isValidObjectKey(const std::string &key)
{
    if (key.empty() || key.size() > 1023 || key.front() == '/')
        return false;
    size_t start = 0;
    // Using <= lets a trailing "/" produce a final empty segment, which is refused. For example
    // "a/b/" splits into "a", "b" and "", so it is rejected, as is "a//b".
    while (start <= key.size()) {
        const size_t end = std::min(key.find('/', start), key.size());
        const std::string seg = key.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == "..")
            return false;
        start = end + 1;
    }
    // Bytes are taken as unsigned, so UTF-8 bytes of 0x80 and above pass; only control bytes, DEL
    // and backslash are refused.
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7f || c == '\\')
            return false;
    return true;
}

// Runs only while the list is empty, so later calls keep the first reading. It builds two
// profiles, indexes 0 and 1, that share one key pair. The list owns the entries until
// oss_info_deinit frees them.
void OssUpload::oss_info_init()
{
    if (!ListOssInfo.isEmpty())
        return;
    IniSettings s(QString::fromLatin1(ServerFile));
    const std::string id = iniText(s, "OssAccessKeyId");
    const std::string secret = iniText(s, "OssAccessKeySecret");
    for (int i = 0; i < 2; ++i) {
        auto *info = new StOssInfo;
        info->st_Oss_EndPoint = iniText(s, ("OssEndPoint" + std::to_string(i)).c_str());
        info->st_Bucket_Name = iniText(s, ("OssBucket" + std::to_string(i)).c_str());
        info->st_Access_Key_Id = id;
        info->st_Access_Key_Secret = secret;
        info->st_Obejct_Name = ObjectFolder;
        info->st_Oss_Path = basePathFor(info->st_Oss_EndPoint, info->st_Bucket_Name);
        ListOssInfo.append(info);
    }
}

// Compares the endpoint byte for byte. When several profiles match, the last one wins. When none
// matches, the static fields keep whatever they held before.
void OssUpload::get_oss_info(QString addr)
{
    qDebug() << "-----oss value" << addr;
    const std::string wanted = addr.toUtf8().toStdString();
    for (const StOssInfo *info : qAsConst(ListOssInfo)) {
        if (info->st_Oss_EndPoint != wanted)
            continue;
        Oss_Path = info->st_Oss_Path;
        Oss_EndPoint = info->st_Oss_EndPoint;
        Access_Key_Id = info->st_Access_Key_Id;
        Access_Key_Secret = info->st_Access_Key_Secret;
        Bucket_Name = info->st_Bucket_Name;
        Obejct_Name = info->st_Obejct_Name;
    }
    if (!ListOssInfo.isEmpty())
        qDebug() << "-----ost_Oss_Path " << Oss_Path;
}

// After this the list is empty, so a later oss_info_init reads the ini file again.
void OssUpload::oss_info_deinit()
{
    qDeleteAll(ListOssInfo);
    ListOssInfo.clear();
}

// True only when the HTTP layer reports 0.
bool OssUpload::global_init()
{
    return aos_http_io_initialize(nullptr, 0) == 0;
}

void OssUpload::global_deinit()
{
    // The HTTP layer stays initialised until the process ends: transfers may still run.
}

OssUpload::OssUpload(std::string src, std::string dst, QObject *parent)
    : QThread(parent), srcFileName(std::move(src)), dstFileName(std::move(dst))
{
    // The checkpoint is named after the destination key, so it is found relative to the working
    // folder.
    chkFileName = dstFileName + ".ucp";
    aos_list_init(&resp_body);
}

OssUpload::~OssUpload()
{
    // An owner that forgot to stop must not have the pool freed under a running transfer.
    stop();
    qDebug() << "to aos_pool_destroy(p);";
    if (p) {
        qDebug() << "aos_pool_destroy(p);";
        aos_pool_destroy(p);
        p = nullptr;
    }
}

void OssUpload::setLogFlag(bool flag)
{
    logFlag = flag;
}

// In non-log mode this copies the static profile, so get_oss_info must already have run. logFlag
// must be set before this call. Always returns true.
bool OssUpload::init()
{
    aos_http_io_initialize(nullptr, 0);
    if (!p) {
        qDebug() << "to aos_pool_create(&p, NULL)";
        aos_pool_create(&p, nullptr);
        qDebug() << "aos_pool_create(&p, NULL)";
    }
    IniSettings s(QString::fromLatin1(ServerFile));
    if (logFlag) {
        endPoint = iniText(s, "LogOssEndPoint");
        keyId = iniText(s, "LogOssAccessKeyId");
        keySecret = iniText(s, "LogOssAccessKeySecret");
        bucketName = iniText(s, "LogOssBucket");
    } else {
        endPoint = Oss_EndPoint;
        keyId = Access_Key_Id;
        keySecret = Access_Key_Secret;
        bucketName = Bucket_Name;
    }
    caFile = iniText(s, "ExtraCaFile");
    // These point into member strings, which must stay unchanged while a transfer or a checkpoint
    // lookup uses them.
    bucket.data = const_cast<char *>(bucketName.c_str());
    bucket.len = int(bucketName.size());
    object.data = const_cast<char *>(dstFileName.c_str());
    object.len = int(dstFileName.size());
    filename.data = const_cast<char *>(srcFileName.c_str());
    filename.len = int(srcFileName.size());
    aos_list_init(&resp_body);
    return true;
}

void OssUpload::start(QThread::Priority priority)
{
    // Clearing the flag lets an instance that was stopped before run another attempt.
    iexit.store(0);
    QThread::start(priority);
}

void OssUpload::stop()
{
    // The flag is raised even when nothing runs; start() clears it again. The client reads it,
    // ends with AOSE_STOPPED, and wait() blocks until run() has returned.
    iexit.store(1);
    if (!isRunning())
        return;
    requestInterruption();
    quit();
    qDebug() << "wait in oss upload";
    wait();
}

void OssUpload::run()
{
    resumable_upload_with_resumable();
    printf("end of ossupload run\n");
    fflush(stdout);
}

void OssUpload::init_config(oss_config_t *config, int cname)
{
    // The config keeps pointers into the member strings rather than copies, so init() must not run
    // during a transfer.
    aos_str_set(&config->endpoint, endPoint.c_str());
    aos_str_set(&config->access_key_id, keyId.c_str());
    aos_str_set(&config->access_key_secret, keySecret.c_str());
    aos_str_set(&config->ca_file, caFile.c_str());
    if (!logFlag)
        qDebug() << "OssInfo" << QString::fromStdString(endPoint);
    config->is_cname = cname;
}

void OssUpload::init_request_options(oss_request_options_t *opts, int cname)
{
    opts->config = oss_config_create(opts->pool);
    init_config(opts->config, cname);
    opts->ctl = aos_http_controller_create(opts->pool, 0);
}

const char *OssUpload::existingCheckpointName()
{
    // The key was checked (relative, no ".." segment), so this name stays inside the working folder.
    // Only a regular file counts: a FIFO there would block the open for ever.
    if (!RegularFile::isReadable(chkFileName))
        return nullptr;
    printf("find alread exist checkpoint is %s\n", chkFileName.c_str());
    return chkFileName.c_str();
}

void OssUpload::resumable_upload_with_resumable()
{
    // Each early exit still emits exactly one result, so a waiting owner always hears back.
    if (!p || !QFile::exists(QString::fromUtf8(srcFileName.c_str()))) {
        emit result(0);
        return;
    }
    if (!isValidObjectKey(dstFileName)) {
        qWarning() << "object key refused:" << QString::fromStdString(dstFileName);
        emit result(0);
        return;
    }
    const char *checkpoint = existingCheckpointName();
    if (!checkpoint) {
        printf("check_point =NULL \n");
        fflush(stdout);
    }
    aos_pool_t *subpool = nullptr;
    // All per-attempt client objects live in a subpool of p that is destroyed at the end, so
    // repeated attempts do not grow p.
    aos_pool_create(&subpool, p);
    options = oss_request_options_create(subpool);
    init_request_options(options, is_cname);
    clt_params = oss_create_resumable_clt_params_content(subpool, PartSize, 1, 1, checkpoint);
    headers = aos_table_make(subpool, 0);
    s = oss_resumable_upload_file(options, &bucket, &object, &filename, headers, nullptr, clt_params,
                                  percentage_local, &resp_headers, &resp_body, &iexit, this);
    // The status lives in the subpool, so its fields are copied before destruction and the member
    // pointers are nulled so none dangle.
    const int code = s->code;
    const std::string errorCode = s->error_code ? s->error_code : "";
    const std::string errorMsg = s->error_msg ? s->error_msg : "";
    const std::string reqId = s->req_id ? s->req_id : "";
    s = nullptr;
    options = nullptr;
    clt_params = nullptr;
    headers = nullptr;
    resp_headers = nullptr;
    aos_pool_destroy(subpool);

    // Any 2xx status counts as stored. A stop becomes 2; every other status becomes 0.
    if (code >= 200 && code <= 299) {
        printf("upload succeeded\n");
        fflush(stdout);
        emit result(1);
        return;
    }
    printf("upload failed %d, %s, %s, %s\n", code, errorCode.c_str(), errorMsg.c_str(), reqId.c_str());
    fflush(stdout);
    if (code == AOSE_STOPPED) {
        emit result(2);
    } else if (code == 400) {
        printf("to remove the ucp file\n");
        fflush(stdout);
        QFile::remove(QString::fromUtf8((srcFileName + ".ucp").c_str()));
        emit result(0);
    } else {
        emit result(0);
    }
}

qint64 OssUpload::getCheckPointDoneSize()
{
    // Returns 0 without a pool or while the transfer thread runs, so the checkpoint is never read
    // while the client may be writing it.
    if (!p || isRunning())
        return 0;
    aos_pool_t *subpool = nullptr;
    aos_pool_create(&subpool, p);
    qDebug() << " aos_pool_create(&subpool, p);";
    const char *candidate = isValidObjectKey(dstFileName) ? existingCheckpointName() : nullptr;
    oss_resumable_clt_params_t *params = oss_create_resumable_clt_params_content(subpool, PartSize, 1, 1, candidate);
    oss_checkpoint_t *cp = oss_create_checkpoint_content(subpool);
    aos_string_t path;
    oss_get_upload_checkpoint_path(params, &filename, subpool, &path);
    int64_t done = 0;
    // A checkpoint of another file, or of this one before it changed, is one the transfer would
    // not resume from: nothing is done.
    if (oss_does_file_exist(&path, subpool) && oss_load_checkpoint(subpool, &path, cp) == 0
        && oss_checkpoint_matches_file(cp, &filename, params))
        oss_get_checkpoint_done_size(cp, &done);
    aos_pool_destroy(subpool);
    return done;
}

int OssUpload::percentOf(qint64 done, qint64 total)
{
    // Worked example: done 1 of total 3 gives 0, because the division truncates; done 3 of 6 gives
    // 50. The 128-bit product cannot overflow even for sizes near the qint64 limit.
    if (total <= 0 || done <= 0)
        return 0;
    if (done >= total)
        return 100;
    return int(__int128(done) * 100 / total);
}

void percentage_local(void *p, qint64 consumed_bytes, qint64 total_bytes)
{
    // The client calls this on the transfer thread, so progress is emitted from there; Qt's
    // automatic connection queues it to receivers living on other threads.
    auto *self = static_cast<OssUpload *>(p);
    emit self->progress(OssUpload::percentOf(consumed_bytes, total_bytes), consumed_bytes);
}
