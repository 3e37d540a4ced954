// Benchmark (run by hand): uploads a file (1 GiB unless --mib says otherwise) to the loopback test
// object store through OssUpload, and has libcurl send the same bytes as the same number of signed
// parts (initiate, parts, complete, one reused handle) to the same server in the same run. Prints both
// throughputs, their ratio (target: at least 0.9) and OssUpload's peak memory.
//
// OssUpload runs in a child process (this program with --client) so that its peak resident size
// is its own, not the store's.
//
//   ossupload_bench [--mib N] [--rounds R]
//   ossupload_bench --recording HOURS [--kbps K] [--killed] [--rounds R]
//
// With --recording the file is a finished recording of that many hours in the recorder's layout (a
// fragment per second, K kbit/s, 2000 unless given), and the walk of its fragments that precedes
// every upload (XRecordFile::ReadContents) is timed warm and cold against the upload itself.
// --killed: the recording was killed and finished at the next start, so it has no index at its
// end (the walk cannot ask for the fragments ahead).

#include "XRecordFile.h"
#include "ossclient.h"
#include "ossupload.h"
#include "syntheticrecording.h"
#include "teststore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

// The same key id, secret and bucket go to the test store's credentials, to the ini file beside
// the child and to the libcurl signatures, so both uploads sign against one account.
const char *const KeyId = "BENCHKEYID000001";
const char *const Secret = "benchsecret0000000000000000001";
const char *const Bucket = "bench-bucket";

// Returns the first number after `field` in /proc/self/status, e.g. "VmRSS:   51200 kB" gives
// 51200; -1 when the file cannot be opened or no line starts with `field`.
long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The child: one OssUpload transfer; prints its time and memory.
int client(const QString &endpoint, const QString &file, const QString &key)
{
    // Both setup calls run before baseKb is read, so what they allocate counts in the base figure
    // and not in the transfer.
    OssUpload::oss_info_init();
    OssUpload::get_oss_info(endpoint);
    const long baseKb = statusKb("VmRSS:");
    OssUpload up(file.toStdString(), key.toStdString());
    up.init();
    int code = -1;
    // The local loop runs until OssUpload emits result; the lambda keeps its code and ends the
    // loop, so elapsed time covers start to result.
    QEventLoop loop;
    QObject::connect(&up, &OssUpload::result, &loop, [&](int c) {
        code = c;
        loop.quit();
    });
    QElapsedTimer t;
    t.start();
    up.start();
    loop.exec();
    const qint64 ms = t.elapsed();
    // Called after the time is taken, so waiting for the transfer to wind down is not counted;
    // VmHWM is read only after it.
    up.wait();
    // main splits this line on spaces: field 1 is the code, 3 the milliseconds, 5 the base and 7
    // the peak; the exit status is 0 only for code 1.
    printf("RESULT %d ELAPSED_MS %lld BASE_KB %ld PEAK_KB %ld\n", code, ms, baseKb, statusKb("VmHWM:"));
    return code == 1 ? 0 : 1;
}

struct CurlRun
{
    bool ok = false;
    qint64 ms = 0;
    int parts = 0;
};

// libcurl write callback: appends each body chunk to the std::string given as WRITEDATA; returning
// s * n tells libcurl that every byte was taken.
size_t collect(char *d, size_t s, size_t n, void *u)
{
    static_cast<std::string *>(u)->append(d, s * n);
    return s * n;
}

// Runs once per response header line; only an "etag:" line (any case) replaces the target, e.g.
// "ETag: \"A1\"\r\n" gives "\"A1\"" with quotes kept; other lines leave the last value.
size_t headerEtag(char *d, size_t s, size_t n, void *u)
{
    std::string line(d, s * n);
    if (strncasecmp(line.c_str(), "etag:", 5) == 0) {
        std::string v = line.substr(5);
        v.erase(0, v.find_first_not_of(' '));
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n'))
            v.pop_back();
        *static_cast<std::string *>(u) = v;
    }
    return s * n;
}

// One signed request on a reused handle; returns the HTTP status.
long send(CURL *c, const char *verb, const OssWire::Target &t, const std::string &sub, const char *type,
          const char *body, size_t len, std::string *out, std::string *etag)
{
    // Reset clears options left by the previous request, such as CUSTOMREQUEST from a part's PUT,
    // while libcurl keeps its open connection for reuse.
    curl_easy_reset(c);
    const std::string url = t.url + "?" + sub;
    const std::string date = OssWire::httpDate();
    // The signature covers the verb, an empty MD5, the content type, the date and the resource
    // with its sub-resource query, so the Content-Type and Date headers below must carry these
    // same values.
    const std::string sig = OssWire::sign(Secret, OssWire::stringToSign(verb, "", type, date, "", t.resource + "?" + sub));
    curl_slist *h = nullptr;
    h = curl_slist_append(h, ("Date: " + date).c_str());
    h = curl_slist_append(h, ("Authorization: OSS " + std::string(KeyId) + ":" + sig).c_str());
    h = curl_slist_append(h, (std::string("Content-Type: ") + type).c_str());
    // An empty Expect header stops libcurl from waiting for 100-continue before large bodies,
    // which would add a round trip to each part.
    h = curl_slist_append(h, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    // Every request is set up as a POST with this body; for PUT, CUSTOMREQUEST only renames the
    // method, so the part's bytes are still sent. A null body goes out as zero bytes.
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body ? body : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(len));
    if (strcmp(verb, "POST") != 0)
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, out);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, headerEtag);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, etag);
    // status stays 0 when perform fails, so a transport error never compares equal to 200.
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK)
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(h);
    return status;
}

CurlRun curlUpload(const QString &endpoint, const QString &file, const std::string &key)
{
    CurlRun run;
    const OssWire::Target t = OssWire::target(endpoint.toStdString(), Bucket, key);
    const int fd = open(file.toLocal8Bit().constData(), O_RDONLY);
    if (fd < 0)
        return run;
    // Seeking to the end gives the size; the parts are read with pread at explicit offsets, so the
    // file position left here does not matter.
    const qint64 size = lseek(fd, 0, SEEK_END);
    // The same call and minimum that main uses for the printed part size and count, so both sides
    // split the file alike.
    const qint64 partSize = OssWire::partSizeFor(size, 204800);
    CURL *c = curl_easy_init();
    QElapsedTimer timer;
    timer.start();
    std::string body, etag;
    if (send(c, "POST", t, "uploads", "application/octet-stream", nullptr, 0, &body, &etag) == 200) {
        const size_t b = body.find("<UploadId>"), e = body.find("</UploadId>");
        const std::string id = body.substr(b + 10, e - b - 10);
        std::vector<char> buf(static_cast<size_t>(partSize));
        std::string xml = "<CompleteMultipartUpload>";
        bool ok = true;
        // Parts are numbered from 1; with a 10 MiB file and 4 MiB parts the lengths are 4, 4 and 2
        // MiB. A failed read or PUT ends the loop after that pass.
        for (qint64 off = 0, n = 1; off < size && ok; off += partSize, ++n) {
            const size_t len = size_t(qMin(partSize, size - off));
            ok = pread(fd, buf.data(), len, off) == ssize_t(len);
            body.clear();
            ok = ok && send(c, "PUT", t, "partNumber=" + std::to_string(n) + "&uploadId=" + id, "application/octet-stream",
                            buf.data(), len, &body, &etag) == 200;
            // etag holds the ETag the header callback took from this part's response.
            xml += "<Part><PartNumber>" + std::to_string(n) + "</PartNumber><ETag>" + etag + "</ETag></Part>";
            ++run.parts;
        }
        xml += "</CompleteMultipartUpload>";
        body.clear();
        // Completion posts the collected part list as XML; run.ok is true only if every part and
        // this request succeeded.
        run.ok = ok && send(c, "POST", t, "uploadId=" + id, "application/xml", xml.data(), xml.size(), &body, &etag) == 200;
    }
    // The time covers initiate through completion; opening and sizing the file happen before the
    // timer starts.
    run.ms = timer.elapsed();
    curl_easy_cleanup(c);
    close(fd);
    return run;
}

bool writeFile(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::vector<quint64> block(1 << 17); // 1 MiB
    quint64 x = 88172645463325252ull;
    for (qint64 done = 0; done < size; done += qint64(block.size() * 8)) {
        for (auto &v : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        const qint64 n = qMin<qint64>(qint64(block.size() * 8), size - done);
        if (f.write(reinterpret_cast<const char *>(block.data()), n) != n)
            return false;
    }
    return true;
}

// E.g. 1 GiB in 2000 ms gives 1024 / 2 = 512 MiB/s; a non-positive time gives 0 and does not
// divide by zero.
double mibPerSecond(qint64 bytes, qint64 ms)
{
    return ms <= 0 ? 0 : double(bytes) / 1048576.0 / (double(ms) / 1000.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Child mode: argument 2 is the endpoint, 3 the file, 4 the object key.
    if (args.value(1) == QLatin1String("--client"))
        return client(args.value(2), args.value(3), args.value(4));

    qint64 mib = 1024;
    int rounds = 1;
    double hours = 0;
    int kbps = 2000;
    const bool killed = args.contains(QStringLiteral("--killed"));
    // Options are read in pairs; a flag in last place has no value and is ignored, and an
    // unparsable value becomes 0. --killed is found anywhere.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--mib"))
            mib = args.at(i + 1).toLongLong();
        else if (args.at(i) == QLatin1String("--rounds"))
            rounds = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--recording"))
            hours = args.at(i + 1).toDouble();
        else if (args.at(i) == QLatin1String("--kbps"))
            kbps = args.at(i + 1).toInt();
    }
    // MiB to bytes: 1024 becomes 1073741824.
    qint64 size = mib << 20;
    aos_http_io_initialize(nullptr, 0);

    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("bench.bin"));
    double walkWarm = 0, walkCold = 0;
    if (hours > 0) {
        file = dir.filePath(QStringLiteral("bench.mp4"));
        // Fractional hours are allowed: 0.5 gives 1800 seconds. The rate goes in as bytes per
        // second: 2000 kbit/s gives 250000.
        const int seconds = int(hours * 3600);
        fprintf(stderr, "writing a %.1f h recording at %d kbit/s ...\n", hours, kbps);
        if (!SyntheticRecording::write(file, seconds, killed ? SyntheticRecording::Killed : SyntheticRecording::Stopped,
                                       SyntheticRecording::kComment,
                                       kbps * 1000 / 8)
            || !XRecordFile::FinishRecordingFile(file.toStdString()).ok)
            return 2;
        // A recording's size comes from the file actually written, not from --mib; mib is rounded
        // down for the printed lines.
        size = QFileInfo(file).size();
        mib = size >> 20;
        QElapsedTimer t;
        // The first walk starts with the file's pages out of the cache; the second reuses what the
        // first read, giving the warm figure.
        SyntheticRecording::dropFromCache(file);
        t.start();
        const XRecordFile::Contents cold = XRecordFile::ReadContents(file.toStdString());
        walkCold = t.nsecsElapsed() / 1e9;
        t.restart();
        const XRecordFile::Contents warm = XRecordFile::ReadContents(file.toStdString());
        walkWarm = t.nsecsElapsed() / 1e9;
        printf("recording %.1f h, %d fragments, %.1f MB; walk %.4f s cold, %.4f s warm (holds its length: %s)\n",
               hours, warm.fragments, size / 1e6, walkCold, walkWarm, cold.holdsStated() && warm.holdsStated() ? "yes" : "NO");
    } else {
        fprintf(stderr, "writing %lld MiB ...\n", mib);
        if (!writeFile(file, size))
            return 2;
    }

    TestObjectStore store;
    store.setCredentials(KeyId, Secret);
    store.setKeepData(false);
    if (!store.start())
        return 2;
    // Written in the folder the child is started in as its working directory, with the store's
    // endpoint and the shared credentials.
    QFile ini(dir.filePath(QStringLiteral("IvraServer.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 2;
    ini.write("[General]\nOssEndPoint0=" + store.endpoint().toUtf8() + "\nOssBucket0=" + Bucket + "\nOssAccessKeyId="
              + KeyId + "\nOssAccessKeySecret=" + Secret + "\n");
    ini.close();

    // The part count rounds up: a 10 MiB file in 4 MiB parts gives (10 + 4 - 1) / 4 = 3.
    printf("file %lld MiB, part size %lld bytes, %lld parts, store at %s\n", mib,
           (long long)OssWire::partSizeFor(size, 204800),
           (long long)((size + OssWire::partSizeFor(size, 204800) - 1) / OssWire::partSizeFor(size, 204800)),
           qPrintable(store.endpoint()));
    for (int round = 1; round <= rounds; ++round) {
        // Both the walk and the upload cold: the file read from the disk, as at a first upload.
        if (hours > 0)
            SyntheticRecording::dropFromCache(file);
        QProcess child;
        child.setWorkingDirectory(dir.path());
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString key = QStringLiteral("bench/ours-%1.bin").arg(round);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--client"), store.endpoint(), file, key});
        // -1 waits with no time limit; the child's stderr is forwarded, only stdout is collected.
        child.waitForFinished(-1);
        QByteArray line;
        // The last RESULT line is kept; with none, every field is empty, so the time reads 0 and
        // the upload counts as failed.
        for (const QByteArray &l : child.readAllStandardOutput().split('\n'))
            if (l.startsWith("RESULT"))
                line = l;
        const QList<QByteArray> f = line.split(' ');
        const qint64 oursMs = f.value(3).toLongLong();
        // Success needs both code 1 and an object of the full size in the store; keys differ per
        // round and per uploader, so no run overwrites another.
        const bool oursOk = f.value(1) == "1" && store.objectSize(Bucket, key) == size;

        const std::string curlKey = "bench/curl-" + std::to_string(round) + ".bin";
        const CurlRun c = curlUpload(store.endpoint(), file, curlKey);
        const bool curlOk = c.ok && store.objectSize(Bucket, QString::fromStdString(curlKey)) == size;

        // ratio = OssUpload over curl: 450 MiB/s against 500 MiB/s gives 0.900.
        const double ours = mibPerSecond(size, oursMs), theirs = mibPerSecond(size, c.ms);
        printf("round %d: OssUpload %s %.1f MiB/s (%lld ms) | curl %s %.1f MiB/s (%lld ms, %d parts) | ratio %.3f | "
               "OssUpload peak RSS %ld KiB (before the transfer %ld KiB)\n",
               round, oursOk ? "ok" : "FAILED", ours, oursMs, curlOk ? "ok" : "FAILED", theirs, c.ms, c.parts,
               theirs > 0 ? ours / theirs : 0.0, f.value(7).toLong(), f.value(5).toLong());
        // Walk seconds against upload milliseconds: a 0.05 s walk before a 5000 ms upload prints
        // 1.00 %.
        if (hours > 0 && oursMs > 0)
            printf("  the walk before it, both cold: %.2f %% of the upload (warm walk: %.2f %%)\n",
                   100.0 * walkCold * 1000 / oursMs, 100.0 * walkWarm * 1000 / oursMs);
        fflush(stdout);
    }
    return 0;
}
