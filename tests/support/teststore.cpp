/*
 * Emulates the multipart-upload part of an object-store service on top of TestHttpServer, for
 * testing an upload client. The constructor installs handle() as the server's handler, so every
 * request is processed on the server thread. handle() finds the bucket and key and checks an
 * HMAC-SHA1 request signature against the configured credentials. It then sorts the request into
 * initiate, part, list or complete, and answers with XML result or error documents. Tests script
 * faults and delays through setters called from the test thread, and these share all state with
 * handle() under m_mutex. Every handled request is appended to a log that the query methods read.
 */
#include "teststore.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

// Inserts code, message and id without escaping; callers here pass fixed texts and a numeric id.
QByteArray errorXml(const QByteArray &code, const QByteArray &message, const QByteArray &requestId)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" + message
           + "</Message><RequestId>" + requestId + "</RequestId></Error>";
}

// A text search, not an XML parser. It finds the first <tag> at or after from and the next closing
// tag, and returns the text between them. A missing tag and an empty element both return empty,
// and *after is set only on success. For example, "Part" in "<Part>1</Part><Part>2</Part>" from 0
// returns "1" with after 14, where the next search starts.
QByteArray xmlValue(const QByteArray &xml, const QByteArray &tag, int from, int *after)
{
    const QByteArray open = "<" + tag + ">", close = "</" + tag + ">";
    const int b = xml.indexOf(open, from);
    if (b < 0)
        return QByteArray();
    const int e = xml.indexOf(close, b + open.size());
    if (e < 0)
        return QByteArray();
    if (after)
        *after = e + close.size();
    return xml.mid(b + open.size(), e - b - open.size());
}

QByteArray unescapeXml(QByteArray s)
{
    // &amp; is replaced last, so "&amp;lt;" becomes the literal text "&lt;" rather than "<".
    s.replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    return s;
}

} // namespace

TestObjectStore::TestObjectStore(bool https, QObject *parent) : QObject(parent), m_server(https)
{
    // The handler captures this and runs on the server thread, which is why every piece of state
    // it touches is guarded by m_mutex.
    m_server.setHandler([this](const TestHttpRequest &r) { return handle(r); });
}

TestObjectStore::~TestObjectStore()
{
    // Stops the server thread before the store's members are destroyed, so handle() cannot run on
    // a half-destroyed object.
    m_server.stop();
}

void TestObjectStore::setCredentials(const QByteArray &keyId, const QByteArray &secret)
{
    QMutexLocker lock(&m_mutex);
    m_keyId = keyId;
    m_secret = secret;
}

bool TestObjectStore::start()
{
    return m_server.start();
}

void TestObjectStore::stop()
{
    m_server.stop();
}

QString TestObjectStore::endpoint() const
{
    return m_server.baseUrl();
}

QString TestObjectStore::caFile() const
{
    return m_server.caFile();
}

void TestObjectStore::failPart(int partNumber, int status, int times)
{
    QMutexLocker lock(&m_mutex);
    // Replaces any earlier setting for that part number; handle() uses up the count one request at
    // a time.
    m_failParts[partNumber] = qMakePair(status, times);
}

void TestObjectStore::dropPart(int partNumber, int times)
{
    QMutexLocker lock(&m_mutex);
    // Overwrites any earlier drop count for the part; handle() removes the entry once the count
    // reaches zero.
    m_dropParts[partNumber] = times;
}

void TestObjectStore::failComplete(int status, int times)
{
    QMutexLocker lock(&m_mutex);
    m_completeStatus = status;
    // The count only runs down on Complete requests for an upload that still exists; the status
    // picks the error code in the answer.
    m_completeTimes = times;
}

void TestObjectStore::forgetUploads()
{
    QMutexLocker lock(&m_mutex);
    m_uploads.clear();
}

void TestObjectStore::forgetUploadsAtPart(int partNumber)
{
    QMutexLocker lock(&m_mutex);
    // Acts once, on the next part request with that number; 0 turns it off.
    m_forgetAtPart = partNumber;
}

void TestObjectStore::setPartDelay(int ms, int fromPart)
{
    QMutexLocker lock(&m_mutex);
    m_delayMs = ms;
    m_delayFrom = fromPart;
}

void TestObjectStore::setCompleteDelay(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_completeDelayMs = ms;
}

void TestObjectStore::setEndlessPartList(int step)
{
    QMutexLocker lock(&m_mutex);
    m_endlessListStep = step;
}

void TestObjectStore::setEndlessAnswer(TestStoreRequest::Kind kind)
{
    QMutexLocker lock(&m_mutex);
    m_endlessKind = kind;
}

void TestObjectStore::setAnswerSize(TestStoreRequest::Kind kind, int bytes)
{
    QMutexLocker lock(&m_mutex);
    m_paddedKind = kind;
    m_paddedBytes = bytes;
}

void TestObjectStore::setKeepData(bool keep)
{
    QMutexLocker lock(&m_mutex);
    m_keepData = keep;
}

QList<TestStoreRequest> TestObjectStore::log() const
{
    QMutexLocker lock(&m_mutex);
    return m_log;
}

void TestObjectStore::clearLog()
{
    QMutexLocker lock(&m_mutex);
    m_log.clear();
}

QList<int> TestObjectStore::partsSent() const
{
    QMutexLocker lock(&m_mutex);
    QList<int> parts;
    for (const TestStoreRequest &r : m_log)
        if (r.kind == TestStoreRequest::Part)
            parts << r.partNumber;
    return parts;
}

int TestObjectStore::count(TestStoreRequest::Kind kind) const
{
    QMutexLocker lock(&m_mutex);
    return int(std::count_if(m_log.begin(), m_log.end(), [kind](const TestStoreRequest &r) { return r.kind == kind; }));
}

bool TestObjectStore::hasObject(const QString &bucket, const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    // Checks the size map rather than the data map, because m_objects may hold empty data when
    // bodies are not kept.
    return m_objectSizes.contains(bucket + QLatin1Char('/') + key);
}

QByteArray TestObjectStore::object(const QString &bucket, const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_objects.value(bucket + QLatin1Char('/') + key);
}

qint64 TestObjectStore::objectSize(const QString &bucket, const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    // Returns -1 for an object that was never completed.
    return m_objectSizes.value(bucket + QLatin1Char('/') + key, -1);
}

int TestObjectStore::pendingUploads() const
{
    QMutexLocker lock(&m_mutex);
    return m_uploads.size();
}

TestHttpResponse TestObjectStore::handle(const TestHttpRequest &r)
{
    QMutexLocker lock(&m_mutex);
    if (!m_keepData)
        m_server.clearRequests(); // the server's own log would keep every body
    TestStoreRequest entry;
    entry.verb = r.method;
    entry.bodySize = r.body.size();
    // The request id is the 1-based log position padded to 24 digits, so the fifth request gets
    // twenty zeros followed by 00005; ids repeat after clearLog().
    const QByteArray requestId = QByteArray::number(m_log.size() + 1).rightJustified(24, '0');

    // Bucket and key: "bucket.host" in the Host header, or the path's first segment.
    const QByteArray host = r.headers.value("host").split(':').value(0);
    QString bucket, key;
    static const QRegularExpression ipv4(QStringLiteral("^[0-9.]+$"));
    if (!host.isEmpty() && host.contains('.') && !ipv4.match(QString::fromLatin1(host)).hasMatch()) {
        bucket = QString::fromLatin1(host.left(host.indexOf('.')));
        key = r.path.mid(1);
        entry.virtualHost = true;
    } else {
        const int slash = r.path.indexOf(QLatin1Char('/'), 1);
        // A path such as "/mybucket" alone gives an empty key, which is rejected below.
        bucket = r.path.mid(1, slash < 0 ? -1 : slash - 1);
        key = slash < 0 ? QString() : r.path.mid(slash + 1);
    }
    entry.bucket = bucket;
    entry.key = key;

    // Sub-resources, sorted, as signed.
    QStringList subs;
    // Only uploads, uploadId and partNumber count toward the signed resource. Sorting puts
    // "partNumber=2" before "uploadId=U", whatever order the query had.
    for (const auto &item : r.query.queryItems(QUrl::FullyDecoded)) {
        if (item.first == QLatin1String("uploads"))
            subs << QStringLiteral("uploads");
        else if (item.first == QLatin1String("uploadId") || item.first == QLatin1String("partNumber"))
            subs << item.first + QLatin1Char('=') + item.second;
    }
    subs.sort();
    QByteArray ossHeaders;
    // The header map is ordered by lower-case name, so the x-oss- headers enter the signed text in
    // sorted order, one "name:value" line each.
    for (auto it = r.headers.begin(); it != r.headers.end(); ++it)
        if (it.key().startsWith("x-oss-"))
            ossHeaders += it.key() + ':' + it.value() + '\n';
    const QByteArray resource = ("/" + bucket + "/" + key).toUtf8() + (subs.isEmpty() ? QByteArray() : "?" + subs.join(QLatin1Char('&')).toUtf8());
    // The signed text is the method, Content-MD5, Content-Type and Date on separate lines, then
    // the x-oss- header lines, then the resource; an absent header contributes an empty line.
    const QByteArray toSign = r.method + '\n' + r.headers.value("content-md5") + '\n' + r.headers.value("content-type")
                              + '\n' + r.headers.value("date") + '\n' + ossHeaders + resource;
    const QByteArray expected = "OSS " + m_keyId + ':'
        + QMessageAuthenticationCode::hash(toSign, m_secret, QCryptographicHash::Sha1).toBase64();
    // Fails when no key id is set, when Authorization differs from the computed value, or when
    // there is no Date header.
    entry.signatureOk = !m_keyId.isEmpty() && r.headers.value("authorization") == expected
                        && !r.headers.value("date").isEmpty();

    TestHttpResponse answer;
    answer.headers << qMakePair(QByteArray("x-oss-request-id"), requestId);
    // Sets status and an XML error body on the shared answer; the request-id header added above is
    // kept.
    auto fail = [&](int status, const QByteArray &code, const QByteArray &message) {
        answer.status = status;
        answer.body = errorXml(code, message, requestId);
        answer.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/xml"));
    };

    const bool hasUploads = r.query.hasQueryItem(QStringLiteral("uploads"));
    const QByteArray uploadId = r.query.queryItemValue(QStringLiteral("uploadId")).toUtf8();
    const int partNumber = r.query.queryItemValue(QStringLiteral("partNumber")).toInt();
    entry.uploadId = uploadId;
    entry.partNumber = partNumber;
    // The order matters: a POST carrying both uploads and uploadId counts as Initiate.
    if (r.method == "POST" && hasUploads)
        entry.kind = TestStoreRequest::Initiate;
    else if (r.method == "PUT" && partNumber > 0 && !uploadId.isEmpty())
        entry.kind = TestStoreRequest::Part;
    else if (r.method == "GET" && !uploadId.isEmpty())
        entry.kind = TestStoreRequest::List;
    else if (r.method == "POST" && !uploadId.isEmpty())
        entry.kind = TestStoreRequest::Complete;

    // Runs before every other check, so the part that triggers it, and any later part or complete,
    // finds its upload gone and gets NoSuchUpload.
    if (entry.kind == TestStoreRequest::Part && m_forgetAtPart > 0 && partNumber == m_forgetAtPart) {
        m_forgetAtPart = 0;
        m_uploads.clear();
    }
    // The checks run in order: signature first, then bucket and key, then the request kind.
    if (!entry.signatureOk) {
        fail(403, "SignatureDoesNotMatch", "The request signature we calculated does not match");
    } else if (bucket.isEmpty() || key.isEmpty()) {
        fail(400, "InvalidObjectName", "no bucket or key");
    } else if (entry.kind == TestStoreRequest::Initiate) {
        // The counter keeps ids unique within one store; the MD5 of resource and request id only
        // adds length.
        const QByteArray id = "UPLOAD" + QByteArray::number(m_nextId++) + "X"
                              + QCryptographicHash::hash(resource + requestId, QCryptographicHash::Md5).toHex().toUpper();
        m_uploads.insert(id, Upload{bucket, key, {}, {}, {}});
        answer.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InitiateMultipartUploadResult><Bucket>" + bucket.toUtf8()
                      + "</Bucket><Key>" + key.toUtf8() + "</Key><UploadId>" + id
                      + "</UploadId></InitiateMultipartUploadResult>";
    } else if (entry.kind != TestStoreRequest::Other && !m_uploads.contains(uploadId)) {
        fail(404, "NoSuchUpload", "The specified upload does not exist.");
    } else if (entry.kind == TestStoreRequest::Part) {
        // A drop takes precedence over a failure for the same part. dropPart(3, 2) resets the
        // first two attempts at part 3, and the third attempt is stored.
        if (m_dropParts.value(partNumber) > 0) {
            if (--m_dropParts[partNumber] == 0)
                m_dropParts.remove(partNumber);
            answer.closeWithoutAnswer = true;
        } else if (m_failParts.contains(partNumber)) {
            const auto f = m_failParts.value(partNumber);
            // failPart(2, 500, 2) answers 500 to the first two attempts at part 2; the entry is
            // then removed and the next attempt succeeds.
            if (f.second <= 1)
                m_failParts.remove(partNumber);
            else
                m_failParts[partNumber].second = f.second - 1;
            fail(f.first, f.first == 400 ? "InvalidArgument" : "InternalError", "injected fault");
        } else if (partNumber > 10000) {
            fail(400, "InvalidArgument", "Part number must be an integer between 1 and 10000");
        } else {
            Upload &u = m_uploads[uploadId];
            // The ETag is the upper-case hex MD5 of the body in double quotes, and Complete must
            // quote it back exactly.
            const QByteArray etag = '"' + QCryptographicHash::hash(r.body, QCryptographicHash::Md5).toHex().toUpper() + '"';
            // Without keepData only the ETag and size are recorded, so completed objects report
            // the right size but hold empty data.
            if (m_keepData)
                u.data[partNumber] = r.body;
            u.etags[partNumber] = etag;
            u.sizes[partNumber] = r.body.size();
            answer.headers << qMakePair(QByteArray("ETag"), etag);
        }
        // The delay also applies to injected fault answers; a dropped part is reset at once,
        // because closeWithoutAnswer is honoured before delayMs.
        if (m_delayMs > 0 && partNumber >= m_delayFrom)
            answer.delayMs = m_delayMs;
    } else if (entry.kind == TestStoreRequest::List) {
        const Upload &u = m_uploads[uploadId];
        // A missing or non-positive max-parts means 1000, and larger values are clamped to 1000.
        const int maxParts = qBound(1, r.query.queryItemValue(QStringLiteral("max-parts")).toInt() > 0
                                           ? r.query.queryItemValue(QStringLiteral("max-parts")).toInt() : 1000, 1000);
        const int marker = r.query.queryItemValue(QStringLiteral("part-number-marker")).toInt();
        QByteArray parts;
        int listed = 0, last = marker;
        bool truncated = false;
        // In endless mode the answer lists no parts, is always truncated and moves the marker
        // forward by step, so a client that follows NextPartNumberMarker never reaches the end.
        if (m_endlessListStep > 0) {
            truncated = true;
            last = marker + m_endlessListStep;
        }
        // The parts map is ordered by part number. With parts 1 to 5, marker 2 and max-parts 2,
        // the answer lists 3 and 4 with NextPartNumberMarker 4 and IsTruncated true, because 5
        // remains.
        for (auto it = u.etags.begin(); it != u.etags.end() && m_endlessListStep == 0; ++it) {
            if (it.key() <= marker)
                continue;
            if (listed == maxParts) {
                truncated = true;
                break;
            }
            parts += "<Part><PartNumber>" + QByteArray::number(it.key()) + "</PartNumber><ETag>" + it.value()
                     + "</ETag><Size>" + QByteArray::number(u.sizes.value(it.key())) + "</Size></Part>";
            ++listed;
            last = it.key();
        }
        answer.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListPartsResult><UploadId>" + uploadId
                      + "</UploadId><NextPartNumberMarker>" + QByteArray::number(last) + "</NextPartNumberMarker><IsTruncated>"
                      + (truncated ? "true" : "false") + "</IsTruncated>" + parts + "</ListPartsResult>";
    } else if (entry.kind == TestStoreRequest::Complete) {
        // The delay applies both to the injected failure and to the real answer.
        answer.delayMs = m_completeDelayMs;
        if (m_completeTimes > 0) {
            --m_completeTimes;
            fail(m_completeStatus, m_completeStatus == 400 ? "InvalidPart" : "InternalError", "injected fault");
        } else {
            const Upload &u = m_uploads[uploadId];
            QByteArray data;
            qint64 size = 0;
            int pos = 0, after = 0, previous = 0;
            QByteArray part;
            bool ok = true;
            // Listed parts must be strictly ascending and each must carry the stored ETag after
            // unescaping; the first mismatch fails the request. The loop also stops at an empty
            // Part element. Stored parts not named in the list are left out of the object.
            while (!(part = xmlValue(r.body, "Part", pos, &after)).isEmpty()) {
                pos = after;
                const int number = xmlValue(part, "PartNumber", 0, nullptr).toInt();
                const QByteArray etag = unescapeXml(xmlValue(part, "ETag", 0, nullptr));
                if (number <= previous || !u.etags.contains(number) || u.etags.value(number) != etag) {
                    ok = false;
                    break;
                }
                previous = number;
                if (m_keepData)
                    data += u.data.value(number);
                size += u.sizes.value(number);
            }
            // A list with no valid part leaves previous at 0 and is rejected like a bad part.
            if (!ok || previous == 0) {
                fail(400, "InvalidPart", "One or more of the specified parts could not be found");
            } else {
                // The object is named after the bucket and key given at initiate, not the ones in
                // this request.
                const QString name = u.bucket + QLatin1Char('/') + u.key;
                m_objects.insert(name, data);
                m_objectSizes.insert(name, size);
                // Removing the upload makes a repeated complete for the same id answer
                // NoSuchUpload.
                m_uploads.remove(uploadId);
                answer.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUploadResult><Bucket>"
                              + bucket.toUtf8() + "</Bucket><Key>" + key.toUtf8() + "</Key></CompleteMultipartUploadResult>";
            }
        }
    } else {
        fail(400, "InvalidRequest", "not a multipart request");
    }
    // Applies once, to the next request of that kind; resetting to -1 stops it matching any later
    // request.
    if (entry.kind == m_endlessKind) {
        m_endlessKind = -1;
        answer.endless = true;
    }
    if (entry.kind == m_paddedKind) {
        m_paddedKind = -1;
        // Pads the body with spaces up to the requested size; a body already that long is left
        // unchanged. Like the endless answer, this acts only once.
        answer.body += QByteArray(qMax(0, m_paddedBytes - answer.body.size()), ' ');
    }
    // Dropped requests are logged with status 0, since no answer is ever sent.
    entry.status = answer.closeWithoutAnswer ? 0 : answer.status;
    m_log.append(entry);
    return answer;
}
