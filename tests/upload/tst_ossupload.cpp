// The object-storage transfer against the in-suite object store: whole uploads compared byte for
// byte, faults and resumption from the checkpoint, stop within a part, a killed process, log mode,
// HTTPS with the extra CA file, and the profile statics.

#include "childprocess.h"
#include "ossclient.h"
#include "ossupload.h"
#include "tempworkdir.h"
#include "teststore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <apr_strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The key pair the store accepts through setCredentials and that configure writes into the profile
// file; passing another secret to configure or ClientUpload makes the store refuse the signed
// requests with 403.
const QByteArray KeyId = "TESTKEYID0000001";
const QByteArray Secret = "testsecret00000000000000000001";
// The bucket configure writes as profile 0's bucket; ClientUpload sets the literal "rec-bucket"
// itself, so the two must stay equal for store.object(Bucket, ...) to find what it uploaded.
const QString Bucket = QStringLiteral("rec-bucket");
// The part size the tests count with: a file of n bytes is expected to go up in ceil(n / Part)
// parts, e.g. 3 * Part + 1234 bytes gives parts 1 to 4. ClientUpload passes it to the client as
// its part size.
constexpr qint64 Part = 204800;

// Deterministic pseudo-random bytes from a xorshift generator with shifts 13, 17 and 5. Equal size
// and seed always give equal bytes, so a test can rebuild the expected content. Another seed gives
// other content of the same size, as changedFileStartsAfresh needs. The size is narrowed to int,
// so only sizes well under 2 GiB are meant.
QByteArray pattern(qint64 size, int seed = 1)
{
    QByteArray data;
    data.resize(int(size));
    // The seed only offsets the starting state.
    quint32 x = 2463534242u + quint32(seed);
    for (int i = 0; i < data.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte is the low 8 bits of the state after one step.
        data[i] = char(x);
    }
    return data;
}

// Comparing hex digests keeps a failed QCOMPARE message short instead of printing whole buffers of
// several parts.
QByteArray md5(const QByteArray &b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex();
}

// An "IvraServer.ini" whose profile 0 is the store, and the profile chosen.
void configure(TempWorkDir &dir, const QString &endpoint, const QByteArray &secret = Secret,
               const QByteArray &extra = QByteArray())
{
    // Profile 1 sits on another host and bucket, so a lookup by the store's endpoint has to pick
    // profile 0. The key pair is shared by both profiles. `extra` is appended unchanged, which
    // lets callers add lines such as ExtraCaFile or the Log* keys.
    dir.write(QStringLiteral("IvraServer.ini"),
              "[General]\nOssEndPoint0=" + endpoint.toUtf8() + "\nOssBucket0=" + Bucket.toUtf8()
                  + "\nOssEndPoint1=https://oss-b.quorvex.invalid\nOssBucket1=other-bucket\nOssAccessKeyId=" + KeyId
                  + "\nOssAccessKeySecret=" + secret + "\n" + extra);
    // profileListKeptOnce shows that a second init does not grow a loaded list, so the list is
    // cleared first to make sure the profiles loaded are this file's.
    OssUpload::oss_info_deinit();
    OssUpload::oss_info_init();
    // The profile is chosen by exact endpoint text (see profiles: other letter case or a trailing
    // slash choose nothing). The choice is kept in OssUpload's statics for every later upload.
    OssUpload::get_oss_info(endpoint);
}

// Starts the store with the test key pair and points the first storage profile at it.
bool startStore(TempWorkDir &dir, TestObjectStore &store)
{
    // The credentials are set before start so the first signed request is already checked against
    // this pair.
    store.setCredentials(KeyId, Secret);
    // Returning false lets the caller's QVERIFY fail before any upload is tried.
    if (!store.start())
        return false;
    configure(dir, store.endpoint());
    return true;
}

// The result codes these tests expect are 1 for a stored object, 0 for a failed transfer and 2 for
// a stopped one. runTransfer keeps -1 only until a result arrives and turns a missing result into
// -2, a value outside those three.
struct Outcome
{
    int result = -1;
    // The byte counts from each progress signal, in arrival order.
    QList<qlonglong> progress;
};

// Starts a transfer and waits for its one result (queued to this thread). A transfer without a
// result in time is stopped; its outcome is then not a result of its own.
Outcome runTransfer(OssUpload &up, const std::function<void(qlonglong)> &onProgress = nullptr,
                    int timeoutMs = 120000)
{
    Outcome o;
    // Both connections have ctx as their context, so they end when this function returns. Without
    // it, the lambdas, which capture locals by reference, would still run on a later transfer of
    // the same OssUpload.
    QObject ctx;
    QEventLoop loop;
    // The first argument of progress is the percentage and the second the confirmed bytes (see
    // percentage); only the bytes are recorded.
    QObject::connect(&up, &OssUpload::progress, &ctx, [&](int, qlonglong done) {
        o.progress << done;
        if (onProgress)
            onProgress(done);
    });
    // The one result ends the local event loop; o.result then holds a code of 0 or more.
    QObject::connect(&up, &OssUpload::result, &ctx, [&](int code) {
        o.result = code;
        loop.quit();
    });
    // Both connections exist before start, so neither the first progress nor an early result can
    // be missed.
    up.start();
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit); // a hang fails the test, not the suite
    loop.exec();
    // No result within timeoutMs: the transfer is stopped and -2 recorded, so any QCOMPARE against
    // 0, 1 or 2 fails.
    if (o.result < 0) {
        up.stop();
        o.result = -2;
    }
    // Waiting for the transfer thread here means the next runTransfer on the same object, or its
    // destruction, never overlaps a running transfer.
    up.wait();
    QCoreApplication::processEvents(); // progress queued before the result
    return o;
}

// Opens a FIFO for writing now and then while it runs: that succeeds only while a reader waits in
// its open, which it then releases (the reader sees an empty file). blocked() tells whether one did.
class FifoRescuer
{
public:
    // m_thread is declared after m_path and the flags, and members are built in declaration order,
    // so run() never reads an unbuilt member.
    explicit FifoRescuer(const QString &path) : m_path(path.toStdString()), m_thread([this] { run(); }) {}
    // run() notices m_done within one 200 ms sleep, so the join takes at most about that long.
    ~FifoRescuer()
    {
        m_done = true;
        m_thread.join();
    }
    bool blocked() const { return m_blocked; }

private:
    // A non-blocking write-open of a FIFO fails while no reader has it open, so a successful open
    // proves a reader was waiting. Closing again at once lets that reader's open return; it then
    // reads end of file.
    void run()
    {
        while (!m_done) {
            const int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                m_blocked = true;
                close(fd);
            }
            // Polls five times a second until the destructor sets m_done.
            usleep(200000);
        }
    }

    std::string m_path;
    // Atomic because run() writes them on its own thread while the test thread reads m_blocked and
    // the destructor writes m_done.
    std::atomic<bool> m_done{false}, m_blocked{false};
    std::thread m_thread;
};

// One upload of `file` as "Ivra/k.bin" through the client's calls, with the controller's time
// limits given.
struct ClientUpload
{
    // Everything the client allocates here lives in this pool, including the status, which
    // therefore stays readable until the destructor frees the pool.
    aos_pool_t *pool = nullptr;
    aos_status_t *status = nullptr;

    ClientUpload(const QString &endpoint, const QString &file, const aos_http_controller_t &ctl = {},
                 const QByteArray &secret = Secret, const std::atomic<int> *stopFlag = nullptr)
    {
        aos_http_io_initialize(nullptr, 0);
        aos_pool_create(&pool, nullptr);
        oss_request_options_t *options = oss_request_options_create(pool);
        options->config = oss_config_create(pool);
        // The endpoint, secret and file name are copied into the pool, so their lifetime is the
        // pool's and not that of these local byte arrays.
        const QByteArray ep = endpoint.toUtf8(), path = file.toUtf8();
        aos_str_set(&options->config->endpoint, apr_pstrdup(pool, ep.constData()));
        aos_str_set(&options->config->access_key_id, KeyId.constData());
        aos_str_set(&options->config->access_key_secret, apr_pstrdup(pool, secret.constData()));
        // The whole controller is replaced by ctl. The default {} sets every field to zero, and
        // slowComplete passes its own time limits this way.
        options->ctl = aos_http_controller_create(pool, 0);
        *options->ctl = ctl;
        aos_string_t bucket, object, filename;
        // The literal bucket and key; the tests look the object up as Bucket and "Ivra/k.bin".
        aos_str_set(&bucket, "rec-bucket");
        aos_str_set(&object, "Ivra/k.bin");
        aos_str_set(&filename, apr_pstrdup(pool, path.constData()));
        aos_table_t *respHeaders = nullptr;
        aos_list_t body;
        aos_list_init(&body);
        // Used when the caller gives no flag; nothing sets it, so such an upload is never stopped
        // from outside. endlessAnswer passes a flag that its watchdog sets to 1.
        std::atomic<int> stop{0};
        // The part size is Part, as in OssUpload's own uploads.
        oss_resumable_clt_params_t *params = oss_create_resumable_clt_params_content(pool, Part, 1, 1, nullptr);
        // The whole resumable upload runs here, synchronously, in the constructor. Its status
        // carries code (200 on success), error_code, error_msg and req_id, which the tests read
        // once the constructor returns.
        status = oss_resumable_upload_file(options, &bucket, &object, &filename, aos_table_make(pool, 0), nullptr,
                                           params, nullptr, &respHeaders, &body, stopFlag ? stopFlag : &stop, nullptr);
    }
    ~ClientUpload() { aos_pool_destroy(pool); }
    // A copy would destroy the same pool twice.
    ClientUpload(const ClientUpload &) = delete;
    ClientUpload &operator=(const ClientUpload &) = delete;
};

// A file of four parts whose first transfer failed at part 3: its checkpoint holds parts 1 and 2.
struct InterruptedUpload
{
    // Members are destroyed in reverse order, so `up` goes before the store stops and before the
    // directory is removed.
    TempWorkDir dir;
    TestObjectStore store;
    QByteArray data = pattern(4 * Part);
    std::unique_ptr<OssUpload> up;

    // False when a step did not go as described.
    bool start()
    {
        if (!startStore(dir, store) || !dir.write(QStringLiteral("rec.mp4"), data))
            return false;
        // Part 3 is answered with 500. That ends the first transfer, leaving the upload and its
        // checkpoint behind.
        store.failPart(3, 500);
        up.reset(new OssUpload(dir.filePath(QStringLiteral("rec.mp4")).toStdString(), "Ivra/test/c/r/rec.mp4"));
        // Four parts of Part bytes: the first transfer must report 0 (failed), with parts 1 and 2,
        // i.e. 2 * Part bytes, confirmed in the checkpoint.
        return up->init() && runTransfer(*up).result == 0 && up->getCheckPointDoneSize() == 2 * Part;
    }

    // Runs the next transfer: the part numbers it sent, or {-1} when it did not store the file.
    QList<int> nextTransferParts()
    {
        // Clearing the log first makes partsSent list only this transfer's parts.
        store.clearLog();
        // {-1} equals no real part list, so a caller's QCOMPARE against the expected parts fails
        // and prints it.
        if (runTransfer(*up).result != 1 || store.object(Bucket, QStringLiteral("Ivra/test/c/r/rec.mp4")) != data)
            return {-1};
        return store.partsSent();
    }
};

} // namespace

// The child process of the kill test: uploads and prints every confirmed byte count.
QUORVEX_CHILD_CASE(uploadInChild)
{
    // A fresh process, so the profile list is loaded without a deinit first.
    OssUpload::oss_info_init();
    // STORE_ENDPOINT picks the profile that the parent wrote for its store.
    OssUpload::get_oss_info(qEnvironmentVariable("STORE_ENDPOINT"));
    OssUpload up(qEnvironmentVariable("UPLOAD_SRC").toStdString(), qEnvironmentVariable("UPLOAD_KEY").toStdString());
    up.init();
    QObject::connect(&up, &OssUpload::progress, qApp, [](int, qlonglong done) {
        // Each line tells the parent one confirmed byte count; it waits for "confirmed" followed
        // by 3 * Part before killing. The flush is needed because stdout to a pipe is
        // block-buffered, and a SIGKILL would discard any line still in the buffer.
        printf("confirmed %lld\n", done);
        fflush(stdout);
    });
    // The process exit code becomes the upload's result code.
    QObject::connect(&up, &OssUpload::result, qApp, [](int code) { qApp->exit(code); });
    up.start();
    return qApp->exec();
}

// Qt Test runs each private slot as a test, and an xxx_data slot supplies rows to the slot xxx.
class TstOssUpload : public QObject
{
    Q_OBJECT
private slots:
    // Runs once after all tests and releases the profile list that the last configure loaded.
    void cleanupTestCase() { OssUpload::oss_info_deinit(); }
    void profiles_data();
    void profiles();
    void profileListKeptOnce();
    void addressing_data();
    void addressing();
    void partSize_data();
    void partSize();
    void signature();
    void percentage_data();
    void percentage();
    void objectKeys_data();
    void objectKeys();

    void upload_data();
    void upload();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void partFaultResumes_data();
    void partFaultResumes();
    void badRequestOnCompleteRemovesCheckpoint();
    void staleUploadIdStartsAfresh();
    void uploadIdLostDuringTransfer();
    void stopWithinPartAndResume();
    void killedProcessResumesFromCheckpoint();
    void corruptCheckpointCountsAsNone();
    void changedFileStartsAfresh();
    void checkpointCutShortKeepsConfirmedParts();
    void statusCarriesStoreError_data();
    void statusCarriesStoreError();
    void damagedCheckpoint_data();
    void damagedCheckpoint();
    void fifoNeverOpened_data();
    void fifoNeverOpened();
    void endlessPartList_data();
    void endlessPartList();
    void endlessAnswer_data();
    void endlessAnswer();
    void slowComplete_data();
    void slowComplete();
    void httpsWithExtraCa_data();
    void httpsWithExtraCa();
    void logModeUsesLogProfile();
};

void TstOssUpload::profiles_data()
{
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("path");
    QTest::newRow("profile 0") << "https://oss-a.example.invalid" << "https://bucket-one.oss-a.example.invalid/";
    QTest::newRow("profile 1") << "https://oss-b.example.invalid" << "https://bucket-two.oss-b.example.invalid/";
    // The four rows from here on match no profile exactly, so every static must keep its preset
    // value.
    QTest::newRow("letter case differs") << "https://OSS-A.example.invalid" << "unchanged";
    QTest::newRow("trailing slash") << "https://oss-a.example.invalid/" << "unchanged";
    QTest::newRow("empty") << "" << "unchanged";
    QTest::newRow("no such profile") << "https://oss-c.example.invalid" << "unchanged";
}

void TstOssUpload::profiles()
{
    QFETCH(QString, addr);
    QFETCH(QString, path);
    TempWorkDir dir;
    dir.write(QStringLiteral("IvraServer.ini"),
              "[General]\nOssEndPoint0=https://oss-a.example.invalid\nOssBucket0=bucket-one\n"
              "OssEndPoint1=https://oss-b.example.invalid\nOssBucket1=bucket-two\n"
              "OssAccessKeyId=KEYID\nOssAccessKeySecret=SECRET\n");
    OssUpload::oss_info_deinit();
    OssUpload::oss_info_init();
    // Preset sentinels reveal whether get_oss_info wrote these statics.
    OssUpload::Oss_Path = QStringLiteral("unchanged");
    OssUpload::Bucket_Name = "unchanged";
    OssUpload::get_oss_info(addr);
    QCOMPARE(OssUpload::Oss_Path, path);
    if (path != QLatin1String("unchanged")) {
        QCOMPARE(QString::fromStdString(OssUpload::Oss_EndPoint), addr);
        QCOMPARE(OssUpload::Access_Key_Id, std::string("KEYID"));
        QCOMPARE(OssUpload::Access_Key_Secret, std::string("SECRET"));
        // Obejct_Name (as spelled) is expected to be set to "RECORD" whenever a profile matches.
        QCOMPARE(OssUpload::Obejct_Name, std::string("RECORD"));
    } else {
        // On no match the bucket name is left alone too, not cleared.
        QCOMPARE(OssUpload::Bucket_Name, std::string("unchanged"));
    }
    // The choice outlives the profile list.
    OssUpload::oss_info_deinit();
    QCOMPARE(OssUpload::Oss_Path, path);
}

void TstOssUpload::profileListKeptOnce()
{
    TempWorkDir dir;
    dir.write(QStringLiteral("IvraServer.ini"),
              "[General]\nOssEndPoint0=https://same.example.invalid\nOssBucket0=first\n"
              "OssEndPoint1=https://same.example.invalid\nOssBucket1=second\n");
    OssUpload::oss_info_deinit();
    OssUpload::oss_info_init();
    // The second init is the check: the list must still hold exactly the file's two profiles, not
    // four.
    OssUpload::oss_info_init();
    QCOMPARE(OssUpload::ListOssInfo.size(), 2);
    // Two profiles on one endpoint: the later one wins.
    OssUpload::get_oss_info(QStringLiteral("https://same.example.invalid"));
    QCOMPARE(OssUpload::Bucket_Name, std::string("second"));
    OssUpload::oss_info_deinit();
    // deinit empties the list.
    QVERIFY(OssUpload::ListOssInfo.isEmpty());
}

void TstOssUpload::addressing_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("resource");
    // A host name takes the bucket as a subdomain, while the signed resource is always
    // "/bucket/key".
    QTest::newRow("virtual host") << "https://oss-a.example.com" << "Ivra/test/a.mp4"
                                  << "https://bkt.oss-a.example.com/Ivra/test/a.mp4" << "/bkt/Ivra/test/a.mp4";
    // An endpoint without a scheme is addressed over http.
    QTest::newRow("bare host is http") << "oss-a.example.com" << "k" << "http://bkt.oss-a.example.com/k" << "/bkt/k";
    // An IP address cannot take a bucket subdomain, so the bucket goes into the path. The URL
    // percent-encodes the key (space to %20, + to %2B), while the resource keeps it raw.
    QTest::newRow("ip address: path style") << "http://127.0.0.1:9000" << "a b+c.mp4"
                                            << "http://127.0.0.1:9000/bkt/a%20b%2Bc.mp4" << "/bkt/a b+c.mp4";
    QTest::newRow("ipv6 literal") << "http://[::1]:9000" << "k" << "http://[::1]:9000/bkt/k" << "/bkt/k";
    // The key is percent-encoded byte by byte in its UTF-8 form; the resource keeps the
    // characters.
    QTest::newRow("chinese key") << "https://h.example.com" << QString::fromUtf8("考场/录像.mp4")
                                 << "https://bkt.h.example.com/%E8%80%83%E5%9C%BA/%E5%BD%95%E5%83%8F.mp4"
                                 << QString::fromUtf8("/bkt/考场/录像.mp4");
    QTest::newRow("base url: empty key") << "https://h.example.com" << "" << "https://bkt.h.example.com/" << "/bkt/";
    // An empty url marks an endpoint that must be rejected: a path, a scheme other than http or
    // https, or user info.
    QTest::newRow("endpoint with a path") << "https://h.example.com/x" << "k" << "" << "";
    QTest::newRow("other scheme") << "ftp://h.example.com" << "k" << "" << "";
    QTest::newRow("user info") << "https://u@h.example.com" << "k" << "" << "";
}

void TstOssUpload::addressing()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, key);
    QFETCH(QString, url);
    QFETCH(QString, resource);
    const OssWire::Target t = OssWire::target(endpoint.toStdString(), "bkt", key.toStdString());
    // A target counts as valid exactly when the row expects a URL.
    QCOMPARE(t.valid, !url.isEmpty());
    if (t.valid) {
        QCOMPARE(QString::fromStdString(t.url), url);
        QCOMPARE(QString::fromStdString(t.resource), resource);
    }
}

void TstOssUpload::partSize_data()
{
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<qint64>("partSize");
    QTest::newRow("small file") << qint64(1000) << Part;
    // At exactly Part * 10000 bytes the part size stays Part.
    QTest::newRow("exactly 10000 parts") << Part * 10000 << Part;
    // One byte more: Part grows by one 4096-byte step to 208896, and 10000 parts of that cover the
    // file.
    QTest::newRow("one byte more: enlarged to 4 KiB steps") << Part * 10000 + 1 << Part + 4096;
    // 100 GiB is 107374182400 bytes; divided over 10000 parts that is 10737418.24 bytes, rounded
    // up to a multiple of 4096, 2622 * 4096 = 10739712.
    QTest::newRow("100 GiB") << (qint64(100) << 30) << qint64(10739712);
}

void TstOssUpload::partSize()
{
    QFETCH(qint64, fileSize);
    QFETCH(qint64, partSize);
    const qint64 got = OssWire::partSizeFor(fileSize, Part);
    QCOMPARE(got, partSize);
    // Ceiling division: the chosen size must never need more parts than OssMaxParts.
    QVERIFY((fileSize + got - 1) / got <= OssMaxParts);
}

void TstOssUpload::signature()
{
    // Reference value from an independent HMAC-SHA1/Base64 implementation.
    const std::string toSign = OssWire::stringToSign("PUT", "", "application/octet-stream",
                                                     "Thu, 17 Nov 2005 18:49:58 GMT", "",
                                                     "/oss-example/nelson?partNumber=1&uploadId=U1");
    // The fields are joined by newlines: verb, empty Content-MD5, content type, date, then the
    // resource. The empty fifth argument adds no line of its own.
    QCOMPARE(toSign, std::string("PUT\n\napplication/octet-stream\nThu, 17 Nov 2005 18:49:58 GMT\n"
                                 "/oss-example/nelson?partNumber=1&uploadId=U1"));
    // The signature must equal Qt's HMAC-SHA1 of the same string with the same secret,
    // Base64-encoded.
    QCOMPARE(QString::fromStdString(OssWire::sign("OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV", toSign)),
             QString::fromLatin1(QMessageAuthenticationCode::hash(QByteArray::fromStdString(toSign),
                                                                  "OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV",
                                                                  QCryptographicHash::Sha1)
                                     .toBase64()));
    // A 20-byte SHA-1 digest in Base64 is always 28 characters long.
    QCOMPARE(QString::fromStdString(OssWire::sign("OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV", toSign)).size(), 28);
}

void TstOssUpload::percentage_data()
{
    QTest::addColumn<qint64>("consumed");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");
    // A total of 0 must give 0 percent, not a division by zero.
    QTest::newRow("total 0") << qint64(0) << qint64(0) << 0;
    QTest::newRow("all") << qint64(500) << qint64(500) << 100;
    // The percentage is truncated: 1 of 3 gives 33.
    QTest::newRow("a third") << qint64(1) << qint64(3) << 33;
    // One byte short of the whole still gives 99, never a rounded 100.
    QTest::newRow("5 GiB, no overflow") << (qint64(5) << 30) - 1 << (qint64(5) << 30) << 99;
    // 2^62 * 100 exceeds 2^63 - 1, so computing consumed * 100 / total in qint64 could not give
    // the expected 50.
    QTest::newRow("2^62 of 2^63 - 1, no overflow") << (qint64(1) << 62) << std::numeric_limits<qint64>::max() << 50;
}

void TstOssUpload::percentage()
{
    QFETCH(qint64, consumed);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    // Only constructed and never started; the file and key are never used.
    OssUpload up("a", "b");
    QSignalSpy spy(&up, &OssUpload::progress);
    percentage_local(&up, consumed, total);
    // Exactly one signal arrives, already on return, so percentage_local emits directly rather
    // than queued.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), percent);
    QCOMPARE(spy.at(0).at(1).toLongLong(), consumed);
}

void TstOssUpload::objectKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("valid");
    QTest::newRow("recording") << "Ivra/test/C-1/R-2/a.mp4" << true;
    QTest::newRow("chinese") << QString::fromUtf8("Ivra/test/考场/a.mp4") << true;
    // Each row from here on is a key shape that must be refused: a . or .. segment, a leading
    // slash, an empty segment, a backslash, a line break, or an empty key.
    QTest::newRow("parent segment") << "Ivra/test/../../etc/x" << false;
    QTest::newRow("dot segment") << "Ivra/./x" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("empty segment") << "Ivra//x" << false;
    QTest::newRow("backslash") << "Ivra\\x" << false;
    QTest::newRow("line break") << "Ivra/x\ny" << false;
    QTest::newRow("empty") << "" << false;
}

void TstOssUpload::objectKeys()
{
    QFETCH(QString, key);
    QFETCH(bool, valid);
    QCOMPARE(OssUpload::isValidObjectKey(key.toStdString()), valid);
}

void TstOssUpload::upload_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("parts");
    // An empty file still goes up as one part.
    QTest::newRow("empty file") << qint64(0) << "Ivra/test/c/r/empty.mp4" << 1;
    QTest::newRow("one byte") << qint64(1) << "Ivra/test/c/r/one.mp4" << 1;
    QTest::newRow("exactly one part") << Part << "Ivra/test/c/r/p1.mp4" << 1;
    // 3 * Part + 1234 bytes: three full parts and a 1234-byte fourth.
    QTest::newRow("parts and a tail") << 3 * Part + 1234 << "Ivra/test/c/r/p4.mp4" << 4;
    QTest::newRow("chinese key") << 2 * Part << QString::fromUtf8("Ivra/test/中心/考场 1/录像+1.mp4") << 2;
}

void TstOssUpload::upload()
{
    QFETCH(qint64, size);
    QFETCH(QString, key);
    QFETCH(int, parts);
    TempWorkDir dir;
    TestObjectStore store;
    QVERIFY(startStore(dir, store));
    const QByteArray data = pattern(size);
    QVERIFY(dir.write(QStringLiteral("rec.mp4"), data));

    OssUpload up(dir.filePath(QStringLiteral("rec.mp4")).toStdString(), key.toStdString());
    QVERIFY(up.init());
    const Outcome o = runTransfer(up);
    QCOMPARE(o.result, 1);
    QCOMPARE(md5(store.object(Bucket, key)), md5(data));
    // Exactly one initiate and one complete per upload, and one request per part, with no retries.
    QCOMPARE(store.count(TestStoreRequest::Part), parts);
    QCOMPARE(store.count(TestStoreRequest::Initiate), 1);
    QCOMPARE(store.count(TestStoreRequest::Complete), 1);
    // The store checked each request's signature against the key pair.
    for (const TestStoreRequest &r : store.log())
        QVERIFY(r.signatureOk);
    // Progress once per confirmed part, ending at the whole size.
    QCOMPARE(o.progress.size(), parts);
    QCOMPARE(o.progress.last(), size);
    // A finished upload leaves no checkpoint behind.
    QVERIFY(!dir.exists(QStringLiteral("rec.mp4.ucp")));
    QCOMPARE(up.getCheckPointDoneSize(), qint64(0));
}

void TstOssUpload::refusedBeforeSending_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("endpoint"); // empty: the store
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<int>("requests");
    // `requests` counts what reached the store: 0 where the upload is refused locally (a missing
    // file, a key leaving its folder, a reserved endpoint host).
    QTest::newRow("missing file") << "nothing.mp4" << "Ivra/k.mp4" << "" << Secret << 0;
    QTest::newRow("key leaving its folder") << "rec.mp4" << "Ivra/../../x" << "" << Secret << 0;
    QTest::newRow("reserved endpoint host") << "rec.mp4" << "Ivra/k.mp4" << "https://oss.quorvex.invalid" << Secret << 0;
    // A wrong secret is found out only by the store: one request, refused with 403, and nothing
    // after it.
    QTest::newRow("wrong secret: 403") << "rec.mp4" << "Ivra/k.mp4" << "" << QByteArray("wrong") << 1;
}

void TstOssUpload::refusedBeforeSending()
{
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, secret);
    QFETCH(int, requests);
    TempWorkDir dir;
    TestObjectStore store;
    store.setCredentials(KeyId, Secret);
    QVERIFY(store.start());
    // An empty endpoint column means the store's own endpoint.
    configure(dir, endpoint.isEmpty() ? store.endpoint() : endpoint, secret);
    // The file is always written; the "missing file" row names another path.
    QVERIFY(dir.write(QStringLiteral("rec.mp4"), pattern(Part + 10)));
    OssUpload up(dir.filePath(file).toStdString(), key.toStdString());
    QVERIFY(up.init());
    // Every row ends as a failed transfer, and none leaves a checkpoint.
    QCOMPARE(runTransfer(up).result, 0);
    QCOMPARE(store.log().size(), requests);
    QVERIFY(!dir.exists(QStringLiteral("rec.mp4.ucp")));
}

void TstOssUpload::partFaultResumes_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("500 on part 3") << "500";
    QTest::newRow("connection dropped on part 3") << "drop";
    QTest::newRow("403 on part 3") << "403";
}

void TstOssUpload::partFaultResumes()
{
    QFETCH(QString, fault);
    TempWorkDir dir;
    TestObjectStore store;
    QVERIFY(startStore(dir, store));
    // 5 * Part + 7 bytes gives six parts, the last only 7 bytes long.
    const QByteArray data = pattern(5 * Part + 7);
    QVERIFY(dir.write(QStringLiteral("rec.mp4"), data));
    // "drop" ends the connection during part 3; the other rows answer part 3 with that HTTP
    // status.
    if (fault == QLatin1String("drop"))
        store.dropPart(3);
    else
        store.failPart(3, fault.toInt());

    OssUpload up(dir.filePath(QStringLiteral("rec.mp4")).toStdString(), "Ivra/test/c/r/rec.mp4");
    QVERIFY(up.init());
    // The transfer fails at part 3 whether the store answers 500 or 403 or drops the connection.
    QCOMPARE(runTransfer(up).result, 0);
    // The checkpoint stays with the two confirmed parts.
    QVERIFY(dir.exists(QStringLiteral("rec.mp4.ucp")));
    QCOMPARE(up.getCheckPointDoneSize(), 2 * Part);

    store.clearLog();
    const Outcome o = runTransfer(up);
    QCOMPARE(o.result, 1);
    // The resumption reuses the checkpoint's upload: no new initiate, and parts 3 to 6 only.
    QCOMPARE(store.partsSent(), QList<int>({3, 4, 5, 6}));
    QCOMPARE(store.count(TestStoreRequest::Initiate), 0);
    QCOMPARE(o.progress.first(), 2 * Part); // continues from the confirmed bytes
    QCOMPARE(md5(store.object(Bucket, QStringLiteral("Ivra/test/c/r/rec.mp4"))), md5(data));
}

void TstOssUpload::badRequestOnCompleteRemovesCheckpoint()
{
    TempWorkDir dir;
    TestObjectStore store;
    QVERIFY(startStore(dir, store));
    const QByteArray data = pattern(3 * Part);
    QVERIFY(dir.write(QStringLiteral("rec.mp4"), data));
    // The complete request is answered with 400.
    store.failComplete(400);

    OssUpload up(dir.filePath(QStringLiteral("rec.mp4")).toStdString(), "Ivra/test/c/r/rec.mp4");
    QVERIFY(up.init());
    QCOMPARE(runTransfer(up).result, 0);
    // Unlike a failed part, a 400 on complete removes the checkpoint, so its confirmed size goes
    // back to 0.
    QVERIFY(!dir.exists(QStringLiteral("rec.mp4.ucp")));
    QCOMPARE(up.getCheckPointDoneSize(), qint64(0));

    // The next attempt starts afresh: a new upload from part 1.
    store.clearLog();
    QCOMPARE(runTransfer(up).result, 1);
    QCOMPARE(store.count(TestStoreRequest::Initiate), 1);
    QCOMPARE(store.partsSent(), QList<int>({1, 2, 3}));
    QCOMPARE(md5(store.object(Bucket, QStringLiteral("Ivra/test/c/r/rec.mp4"))), md5(data));
}

void TstOssUpload::staleUploadIdStartsAfresh()
{
    InterruptedUpload t;
    QVERIFY(t.start());

    // The store forgot the upload (expired): the checkpoint is dropped and a new upload made.
    t.store.forgetUploads();
    // Parts 1 and 2 are sent again: nothing of the forgotten upload is reused.
    QCOMPARE(t.nextTransferParts(), QList<int>({1, 2, 3, 4}));
    QCOMPARE(t.store.count(TestStoreRequest::Initiate), 1);
    QVERIFY(!t.dir.exists(QStringLiteral("rec.mp4.ucp")));
}

void TstOssUpload::uploadIdLostDuringTransfer()
{
    TempWorkDir dir;
    TestObjectStore store;
    QVERIFY(startStore(dir, store));
    const QByteArray data = pattern(4 * Part);
    QVERIFY(dir.write(QStringLiteral("rec.mp4"), data));
    // The store forgets the upload when part 3 arrives.
    store.forgetUploadsAtPart(3);
    OssUpload up(dir.filePath(QStringLiteral("rec.mp4")).toStdString(), "Ivra/test/c/r/rec.mp4");
    QVERIFY(up.init());
    // The same attempt starts a new upload from part 1 and completes it.
    QCOMPARE(runTransfer(up).result, 1);
    QCOMPARE(store.count(TestStoreRequest::Initiate), 2);
    // Part 3 of the forgotten upload is refused; the same attempt then initiates anew and sends
    // parts 1 to 4.
    QCOMPARE(store.partsSent(), QList<int>({1, 2, 3, 1, 2, 3, 4}));
    QCOMPARE(md5(store.object(Bucket, QStringLiteral("Ivra/test/c/r/rec.mp4"))), md5(data));
    QVERIFY(!dir.exists(QStringLiteral("rec.mp4.ucp")));
}

void TstOssUpload::stopWithinPartAndResume()
{
    TempWorkDir dir;
    TestObjectStore store;
    QVERIFY(startStore(dir, store));
    const QByteArray data = pattern(6 * Part);
    QVERIFY(dir.write(QStringLiteral("rec.mp4"), data));
    // Part 3 is answered only after ten minutes: far beyond the transfer's own time limits, so a
    // result 2 proves that the stop ended the part in flight.
    store.setPartDelay(600000, 3);

    OssUpload up(dir.filePath(QStringLiteral("rec.mp4")).toStdString(), "Ivra/test/c/r/rec.mp4");
    QVERIFY(up.init());
    bool stopped = false;
    // The callback runs inside runTransfer's progress slot on the test thread.
    const Outcome first = runTransfer(up, [&](qlonglong done) {
        // done reaches 2 * Part once part 2 is confirmed; `stopped` makes sure only one stop is
        // scheduled.
        if (done == 2 * Part && !stopped) {
            stopped = true;
            // The zero-delay timer runs the stop on a later pass of runTransfer's event loop,
            // after this progress slot has returned.
            QTimer::singleShot(0, [&] {
                QVERIFY(store.server().waitForRequests(4, 20000)); // initiate, 1, 2 and 3 in flight
                up.stop();
                QVERIFY(!up.isRunning()); // stop() returns once the thread has ended
            });
        }
    });
    // 2 is the stopped result, which neither success (1) nor a failed part (0) gives.
    QCOMPARE(first.result, 2);
    // The stop keeps the two confirmed parts in the checkpoint.
    QCOMPARE(up.getCheckPointDoneSize(), 2 * Part);

    // A delay of 0 removes the ten-minute wait for part 3.
    store.setPartDelay(0);
    store.clearLog();
    const Outcome second = runTransfer(up);
    QCOMPARE(second.result, 1);
    // Only the part that was in flight is sent again.
    QCOMPARE(store.partsSent(), QList<int>({3, 4, 5, 6}));
    QCOMPARE(second.progress.first(), 2 * Part);
    QCOMPARE(md5(store.object(Bucket, QStringLiteral("Ivra/test/c/r/rec.mp4"))), md5(data));
}

void TstOssUpload::killedProcessResumesFromCheckpoint()
{
    TempWorkDir dir;
    TestObjectStore store;
    QVERIFY(startStore(dir, store));
    // 7 * Part + 99 bytes gives eight parts.
    const QByteArray data = pattern(7 * Part + 99);
    QVERIFY(dir.write(QStringLiteral("rec.mp4"), data));
    store.setPartDelay(600000, 4); // the child is killed while part 4 is in flight

    ChildHandle child;
    QVERIFY(child.startChildCase(QStringLiteral("uploadInChild"), dir.path(),
                                 {QStringLiteral("STORE_ENDPOINT=") + store.endpoint(),
                                  QStringLiteral("UPLOAD_SRC=") + dir.filePath(QStringLiteral("rec.mp4")),
                                  QStringLiteral("UPLOAD_KEY=Ivra/test/c/r/rec.mp4")}));
    // Waits until the child reports part 3 confirmed; on failure the child's stderr is shown.
    QVERIFY2(child.waitForOutput("confirmed " + QByteArray::number(3 * Part), 60000), child.result().err.constData());
    // Five requests, the initiate and parts 1 to 4, mean part 4 is in flight when the kill comes.
    QVERIFY(store.server().waitForRequests(5, 20000));
    // SIGKILL cannot be caught, so the child does no cleanup; only what its checkpoint held before
    // survives.
    child.kill(SIGKILL);
    QVERIFY(child.waitForExit(20000));
    QCOMPARE(child.result().termSignal, SIGKILL);

    store.setPartDelay(0);
    store.clearLog();
    OssUpload up(dir.filePath(QStringLiteral("rec.mp4")).toStdString(), "Ivra/test/c/r/rec.mp4");
    QVERIFY(up.init());
    // A new OssUpload in this process finds the dead child's checkpoint with three parts.
    QCOMPARE(up.getCheckPointDoneSize(), 3 * Part);
    const Outcome o = runTransfer(up);
    QCOMPARE(o.result, 1);
    QCOMPARE(store.partsSent(), QList<int>({4, 5, 6, 7, 8}));
    QCOMPARE(md5(store.object(Bucket, QStringLiteral("Ivra/test/c/r/rec.mp4"))), md5(data));
}

void TstOssUpload::corruptCheckpointCountsAsNone()
{
    TempWorkDir dir;
    TestObjectStore store;
    QVERIFY(startStore(dir, store));
    const QByteArray data = pattern(2 * Part);
    QVERIFY(dir.write(QStringLiteral("rec.mp4"), data));
    // The checkpoint's size line says 12 bytes, not the file's 2 * Part, so it must be ignored as
    // a whole.
    QVERIFY(dir.write(QStringLiteral("rec.mp4.ucp"), "QUORVEX-OSS-CHECKPOINT 1\nsize=12\npart=1 \"x\"\n"));
    OssUpload up(dir.filePath(QStringLiteral("rec.mp4")).toStdString(), "Ivra/test/c/r/rec.mp4");
    QVERIFY(up.init());
    QCOMPARE(up.getCheckPointDoneSize(), qint64(0));
    QCOMPARE(runTransfer(up).result, 1);
    QCOMPARE(store.partsSent(), QList<int>({1, 2}));
    QCOMPARE(md5(store.object(Bucket, QStringLiteral("Ivra/test/c/r/rec.mp4"))), md5(data));
}

void TstOssUpload::changedFileStartsAfresh()
{
    InterruptedUpload t;
    QVERIFY(t.start());

    // The file was replaced meanwhile (same name, other bytes and size): the confirmed parts belong
    // to the old content and must not end up in the object.
    const QByteArray replaced = pattern(4 * Part + 100, 2);
    QVERIFY(t.dir.write(QStringLiteral("rec.mp4"), replaced));
    t.store.clearLog();
    QCOMPARE(runTransfer(*t.up).result, 1);
    QCOMPARE(t.store.count(TestStoreRequest::Initiate), 1);
    // 4 * Part + 100 bytes gives five parts, all sent under a new upload.
    QCOMPARE(t.store.partsSent(), QList<int>({1, 2, 3, 4, 5}));
    QCOMPARE(md5(t.store.object(Bucket, QStringLiteral("Ivra/test/c/r/rec.mp4"))), md5(replaced));
}

void TstOssUpload::checkpointCutShortKeepsConfirmedParts()
{
    InterruptedUpload t;
    QVERIFY(t.start());
    // A crash in the middle of recording part 3 leaves its line cut short.
    QFile cp(t.dir.filePath(QStringLiteral("rec.mp4.ucp")));
    QVERIFY(cp.open(QIODevice::Append));
    // No closing quote and no newline: an unfinished line for part 3.
    cp.write("part=3 \"0123");
    cp.close();
    // The cut line is skipped while the complete lines for parts 1 and 2 still count.
    QCOMPARE(t.up->getCheckPointDoneSize(), 2 * Part);
    QCOMPARE(t.nextTransferParts(), QList<int>({3, 4}));
}

void TstOssUpload::statusCarriesStoreError_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("errorCode");
    // Each row gives the HTTP code and the error code the store answers with, which the client
    // status must carry.
    QTest::newRow("400 on complete") << "complete" << 400 << QByteArray("InvalidPart");
    QTest::newRow("500 on a part") << "part" << 500 << QByteArray("InternalError");
    QTest::newRow("wrong signature") << "secret" << 403 << QByteArray("SignatureDoesNotMatch");
}

void TstOssUpload::statusCarriesStoreError()
{
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QByteArray, errorCode);
    TempWorkDir dir;
    TestObjectStore store;
    store.setCredentials(KeyId, Secret);
    QVERIFY(store.start());
    QVERIFY(dir.write(QStringLiteral("f.bin"), pattern(Part)));
    if (fault == QLatin1String("complete"))
        store.failComplete(400);
    else if (fault == QLatin1String("part"))
        store.failPart(1, 500);

    // The "secret" row signs with a wrong secret, so the very first request is refused.
    ClientUpload up(store.endpoint(), dir.filePath(QStringLiteral("f.bin")), {},
                    fault == QLatin1String("secret") ? QByteArray("wrong") : Secret);
    const aos_status_t *s = up.status;
    // code holds the HTTP status of the refused request.
    QCOMPARE(s->code, code);
    QCOMPARE(QByteArray(s->error_code), errorCode);
    QVERIFY(qstrlen(s->error_msg) > 0);
    // The request id of the refused request, as the store sent it.
    QCOMPARE(store.log().last().status, code);
    // The store numbers its requests and sends the count, zero-padded to 24 digits, as the request
    // id. For the complete refusal that is the third request (initiate, part 1, complete), so 21
    // zeros then 3. For the wrong secret it is the first.
    QCOMPARE(QByteArray(s->req_id), QByteArray::number(store.log().size()).rightJustified(24, '0'));
}

void TstOssUpload::httpsWithExtraCa_data()
{
    QTest::addColumn<bool>("trustCa");
    QTest::newRow("extra CA file trusted") << true;
    QTest::newRow("unknown CA refused") << false;
}

void TstOssUpload::httpsWithExtraCa()
{
    QFETCH(bool, trustCa);
    TempWorkDir dir;
    // The true argument gives a store whose certificate chains to the CA in caFile().
    TestObjectStore store(true);
    store.setCredentials(KeyId, Secret);
    QVERIFY(store.start());
    // Only the trusted row adds an ExtraCaFile line naming that CA file.
    configure(dir, store.endpoint(), Secret,
              trustCa ? "ExtraCaFile=" + store.caFile().toUtf8() + "\n" : QByteArray());
    const QByteArray data = pattern(Part + 5);
    QVERIFY(dir.write(QStringLiteral("rec.mp4"), data));
    OssUpload up(dir.filePath(QStringLiteral("rec.mp4")).toStdString(), "Ivra/test/c/r/tls.mp4");
    QVERIFY(up.init());
    // Without the extra CA the transfer fails and no request reaches the store.
    QCOMPARE(runTransfer(up).result, trustCa ? 1 : 0);
    if (trustCa)
        QCOMPARE(md5(store.object(Bucket, QStringLiteral("Ivra/test/c/r/tls.mp4"))), md5(data));
    else
        QCOMPARE(store.log().size(), 0); // nothing sent over an unverified connection
}

void TstOssUpload::logModeUsesLogProfile()
{
    TempWorkDir dir;
    TestObjectStore store;
    // Credentials different from the recording profile's key pair, so only requests signed with
    // the log pair are accepted.
    store.setCredentials("LOGKEYID", "logsecret");
    QVERIFY(store.start());
    // The recording profile is chosen but unusable; log mode must not touch it.
    configure(dir, QStringLiteral("https://oss.quorvex.invalid"), Secret,
              "LogOssEndPoint=" + store.endpoint().toUtf8()
                  + "\nLogOssBucket=log-bucket\nLogOssAccessKeyId=LOGKEYID\nLogOssAccessKeySecret=logsecret\n");
    const QByteArray data = pattern(Part / 2);
    QVERIFY(dir.write(QStringLiteral("logs.zip"), data));
    OssUpload up(dir.filePath(QStringLiteral("logs.zip")).toStdString(), "Ivra/test/log/host-logs.zip");
    // The flag is set before init and start, so the whole transfer runs in log mode.
    up.setLogFlag(true);
    QVERIFY(up.init());
    QCOMPARE(runTransfer(up).result, 1);
    // The object must land in the log profile's bucket, not in profile 0's.
    QCOMPARE(md5(store.object(QStringLiteral("log-bucket"), QStringLiteral("Ivra/test/log/host-logs.zip"))), md5(data));
}

// A checkpoint with one header line changed: the probe counts only what the transfer would resume
// from, within the file's size, and the transfer then sends what is missing.
void TstOssUpload::damagedCheckpoint_data()
{
    QTest::addColumn<QString>("field"); // a header line; empty: the checkpoint as written
    QTest::addColumn<QString>("value"); // "+1": one more than written
    QTest::addColumn<qint64>("done");
    // The checkpoint as written holds parts 1 and 2, so 2 * Part is counted.
    QTest::newRow("as written") << "" << "" << 2 * Part;
    // A part size of 2^62 would count 2 * 2^62 bytes for two parts, far beyond the file, so
    // nothing counts.
    QTest::newRow("part size 2^62") << "part_size" << "4611686018427387904" << qint64(0);
    // A value that does not fit in 64 bits counts as no checkpoint.
    QTest::newRow("part size beyond 64 bits") << "part_size" << "99999999999999999999" << qint64(0);
    // 409600 is 2 * Part, a part size the upload of this file does not use.
    QTest::newRow("part size the upload does not use") << "part_size" << "409600" << qint64(0);
    QTest::newRow("size not a number") << "size" << QString::number(4 * Part) + "abc" << qint64(0);
    // "+1" adds one to the written number, e.g. a size of 819200 becomes 819201.
    QTest::newRow("size changed") << "size" << "+1" << qint64(0);
    QTest::newRow("modification time changed") << "mtime" << "+1" << qint64(0);
    QTest::newRow("another file") << "file" << "/elsewhere/rec.mp4" << qint64(0);
}

void TstOssUpload::damagedCheckpoint()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(qint64, done);
    InterruptedUpload t;
    QVERIFY(t.start());

    QFile cp(t.dir.filePath(QStringLiteral("rec.mp4.ucp")));
    QVERIFY(cp.open(QIODevice::ReadOnly));
    // The checkpoint is edited line by line; join('\n') below restores the line breaks.
    QList<QByteArray> lines = cp.readAll().split('\n');
    cp.close();
    if (!field.isEmpty()) {
        bool found = false;
        for (QByteArray &line : lines) {
            // Only a line starting with "field=" is rewritten.
            if (!line.startsWith(field.toUtf8() + '='))
                continue;
            const QByteArray old = line.mid(field.size() + 1);
            // For "+1" the old value is parsed and incremented; any other value replaces it as
            // text.
            line = field.toUtf8() + '=' + (value == "+1" ? QByteArray::number(old.toLongLong() + 1) : value.toUtf8());
            found = true;
        }
        // The named field must exist, or the row would test an unchanged checkpoint.
        QVERIFY(found);
    }
    QVERIFY(t.dir.write(QStringLiteral("rec.mp4.ucp"), lines.join('\n')));
    QCOMPARE(t.up->getCheckPointDoneSize(), done);
    // When something counts, only parts 3 and 4 follow; otherwise a fresh upload sends all four.
    QCOMPARE(t.nextTransferParts(), done ? QList<int>({3, 4}) : QList<int>({1, 2, 3, 4}));
}

// A FIFO where a checkpoint or the file is looked for is never opened: nothing waits for a writer.
void TstOssUpload::fifoNeverOpened_data()
{
    QTest::addColumn<QString>("fifo");
    QTest::addColumn<int>("result");
    // A FIFO in a checkpoint's place is passed over and the upload succeeds; a FIFO as the file
    // itself fails the transfer without any request.
    QTest::newRow("checkpoint beside the file") << "rec.mp4.ucp" << 1;
    QTest::newRow("checkpoint named after the key") << "Ivra/test/c/r/rec.mp4.ucp" << 1;
    QTest::newRow("the file itself") << "rec.mp4" << 0;
}

void TstOssUpload::fifoNeverOpened()
{
    QFETCH(QString, fifo);
    QFETCH(int, result);
    TempWorkDir dir;
    TestObjectStore store;
    QVERIFY(startStore(dir, store));
    const QByteArray data = pattern(2 * Part);
    // In the "the file itself" row no regular file is written; the FIFO takes its place.
    if (fifo != QLatin1String("rec.mp4"))
        QVERIFY(dir.write(QStringLiteral("rec.mp4"), data));
    // The key-named row needs its folders "Ivra/test/c/r" created first.
    QVERIFY(QDir(dir.path()).mkpath(QFileInfo(dir.filePath(fifo)).path()));
    QCOMPARE(mkfifo(dir.filePath(fifo).toUtf8().constData(), 0600), 0);
    // Started before the upload: if the upload ever opened the FIFO for reading and blocked, the
    // rescuer would free it and record that.
    FifoRescuer rescuer(dir.filePath(fifo));

    OssUpload up(dir.filePath(QStringLiteral("rec.mp4")).toStdString(), "Ivra/test/c/r/rec.mp4");
    QVERIFY(up.init());
    QCOMPARE(up.getCheckPointDoneSize(), qint64(0));
    QCOMPARE(runTransfer(up).result, result);
    if (result == 1)
        QCOMPARE(md5(store.object(Bucket, QStringLiteral("Ivra/test/c/r/rec.mp4"))), md5(data));
    else
        QCOMPARE(store.log().size(), 0);
    // The rescuer never found a reader waiting, so the FIFO was never opened.
    QVERIFY(!rescuer.blocked());
}

// A store whose part list never ends: the resumption fails once no part can follow, and the
// checkpoint stays for a later attempt.
void TstOssUpload::endlessPartList_data()
{
    QTest::addColumn<int>("step");
    // The step is how many parts each page of the endless list holds.
    QTest::newRow("pages of a thousand parts") << 1000;
    QTest::newRow("ten parts per page") << 10;
}

void TstOssUpload::endlessPartList()
{
    QFETCH(int, step);
    InterruptedUpload t;
    QVERIFY(t.start());

    // The store's part list gains pages of `step` parts without end.
    t.store.setEndlessPartList(step);
    t.store.clearLog();
    // The resumption must give up on its own, within 30 seconds, with result 0.
    QCOMPARE(runTransfer(*t.up, nullptr, 30000).result, 0);
    // Listing stops by the point where more parts could not fit: at most OssMaxParts / step + 1
    // list requests.
    QVERIFY(t.store.count(TestStoreRequest::List) <= OssMaxParts / step + 1);
    // No part is sent after a list that never ended.
    QCOMPARE(t.store.count(TestStoreRequest::Part), 0);
    // The checkpoint keeps its two confirmed parts for a later attempt.
    QCOMPARE(t.up->getCheckPointDoneSize(), 2 * Part);

    // 0 turns the endless list off.
    t.store.setEndlessPartList(0);
    QCOMPARE(t.nextTransferParts(), QList<int>({3, 4}));
}

// An answer of the store is received up to the answer size limit (1 MiB) and no further: one of
// exactly the limit is read whole, a byte more or an answer that never ends is refused as too large
// and the transfer fails (also in the program's transfer thread).
void TstOssUpload::endlessAnswer_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("size"); // -1: never ends
    // The answer size limit, 1 MiB.
    const int limit = 1024 * 1024;
    const QList<QPair<const char *, TestStoreRequest::Kind>> kinds{
        {"initiate", TestStoreRequest::Initiate}, {"part", TestStoreRequest::Part}, {"complete", TestStoreRequest::Complete}};
    for (const auto &k : kinds) {
        // Three rows per request kind: an endless answer (-1), one of exactly the limit, and one a
        // byte over it.
        QTest::newRow(k.first) << int(k.second) << -1;
        QTest::addRow("%s, the limit", k.first) << int(k.second) << limit;
        QTest::addRow("%s, a byte more", k.first) << int(k.second) << limit + 1;
    }
}

void TstOssUpload::endlessAnswer()
{
    QFETCH(int, kind);
    QFETCH(int, size);
    // Only answers of the limit or less are read whole.
    const bool accepted = size >= 0 && size <= 1024 * 1024;
    TempWorkDir dir;
    TestObjectStore store;
    QVERIFY(startStore(dir, store));
    // Applies the row's answer to the chosen request kind; it is applied again before the client
    // run, so both uploads meet the same answer.
    auto arm = [&] {
        if (size < 0)
            store.setEndlessAnswer(TestStoreRequest::Kind(kind));
        else
            store.setAnswerSize(TestStoreRequest::Kind(kind), size);
    };

    QVERIFY(dir.write(QStringLiteral("rec.mp4"), pattern(Part)));
    arm();
    OssUpload up(dir.filePath(QStringLiteral("rec.mp4")).toStdString(), "Ivra/test/c/r/rec.mp4");
    QVERIFY(up.init());
    // The program's transfer must succeed on an accepted answer and fail on a refused one.
    QCOMPARE(runTransfer(up, nullptr, 30000).result, accepted ? 1 : 0);

    // The client's own account of it. A client that read on without end is stopped after a while,
    // which it reports otherwise.
    QVERIFY(dir.write(QStringLiteral("f.bin"), pattern(Part, 2)));
    arm();
    store.clearLog();
    // Shared with the client call through ClientUpload and set to 1 by the watchdog after 30
    // seconds.
    std::atomic<int> stop{0};
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers `ended` being set before the wait begins and also guards against
        // spurious wakeups. On timeout the client is told to stop.
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return ended; }))
            stop = 1;
    });
    int code = 0;
    QByteArray errorMsg;
    {
        ClientUpload client(store.endpoint(), dir.filePath(QStringLiteral("f.bin")), {}, Secret, &stop);
        code = client.status->code;
        errorMsg = client.status->error_msg;
    }
    {
        // `ended` is set under the mutex so the watchdog cannot check it and then miss the
        // notification.
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    cv.notify_one();
    watchdog.join();
    if (accepted) {
        QCOMPARE(code, 200);
        QCOMPARE(md5(store.object(Bucket, QStringLiteral("Ivra/k.bin"))), md5(pattern(Part, 2)));
    } else {
        QCOMPARE(errorMsg, QByteArray("the answer is too large"));
        // A refused answer reports AOSE_BAD_RESPONSE and "the answer is too large", not the code a
        // watchdog stop would cause.
        QCOMPARE(code, int(AOSE_BAD_RESPONSE));
        // Nothing was sent after the refused answer.
        QCOMPARE(store.log().last().kind, TestStoreRequest::Kind(kind));
        QCOMPARE(store.count(TestStoreRequest::Kind(kind)), 1);
    }
}

// While the store assembles the object, the complete request waits without the speed rule, up to
// its own total time (both scaled down here).
void TstOssUpload::slowComplete_data()
{
    QTest::addColumn<int>("delayMs");
    // bound is the complete request's total time in seconds, written into complete_timeout_s.
    QTest::addColumn<long>("bound");
    QTest::addColumn<int>("code");
    // The complete is answered after 2.5 s, more than twice the 1 s speed rule, yet well within 30
    // s, so it must succeed.
    QTest::newRow("answered after more than twice the speed rule's time") << 2500 << 30L << 200;
    // The complete is answered after 30 s while its bound is 1 s, so the client must end it with
    // AOSE_REQUEST_TIMEOUT.
    QTest::newRow("answered after the total bound") << 30000 << 1L << int(AOSE_REQUEST_TIMEOUT);
}

void TstOssUpload::slowComplete()
{
    QFETCH(int, delayMs);
    QFETCH(long, bound);
    QFETCH(int, code);
    TempWorkDir dir;
    TestObjectStore store;
    store.setCredentials(KeyId, Secret);
    QVERIFY(store.start());
    const QByteArray data = pattern(Part + 10);
    QVERIFY(dir.write(QStringLiteral("f.bin"), data));
    store.setCompleteDelay(delayMs);
    aos_http_controller_t ctl;
    // The speed rule's time is scaled down to 1 second.
    ctl.low_speed_time_s = 1;
    ctl.complete_timeout_s = bound;
    QElapsedTimer clock;
    clock.start();
    ClientUpload up(store.endpoint(), dir.filePath(QStringLiteral("f.bin")), ctl);
    QCOMPARE(up.status->code, code);
    // The call must end within the earlier of the answer delay and the bound, plus 10 s of slack:
    // under 12.5 s in the first row, and under 11 s in the second, which shows the 1 s bound, not
    // the 30 s answer, ended it.
    QVERIFY(clock.elapsed() < qMin<qint64>(delayMs, bound * 1000) + 10000);
    // The complete request is sent once, with no retry after the timeout.
    QCOMPARE(store.count(TestStoreRequest::Complete), 1);
    if (code == 200)
        QCOMPARE(md5(store.object(Bucket, QStringLiteral("Ivra/k.bin"))), md5(data));
}

QUORVEX_TEST_MAIN(TstOssUpload)
#include "tst_ossupload.moc"
