/*
 * Posts the record of one recorded video to Video/Save, one post at a time. The outcome comes back
 * through result: 0 when Success is 1, otherwise 1. postVideoRecord refuses while a post is
 * pending, signs the request with key and token, and adds a VideoType that videoType derives from
 * the file's suffix, resolution, duration and start time.
 */
#include "rtrestrecord.h"

#include "httprequestworker.h"
#include "secretmask.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

RtRESTRecord::RtRESTRecord(QObject* parent) : QObject(parent)
{
    worker = new HttpRequestWorker(this);
    connect(worker, &HttpRequestWorker::on_execution_finished, this, &RtRESTRecord::handleResult);
}

// m means the suffix is mp4 in any case, and a name without a dot is its own suffix. r means the
// resolution is not exactly "0x0". d means a positive duration. s means a start time above 100000.
// Unparseable numbers read as 0. Example: "a.MP4", "1920x1080", duration "60", start "0" fails
// only s, so no case matches and 99 is returned.
int RtRESTRecord::videoType(const RecordInfo& item)
{
    const int dot = item.ossFileName.lastIndexOf('.');
    const QString suffix = dot < 0 ? item.ossFileName : item.ossFileName.mid(dot + 1);
    const bool m = suffix.toLower() == "mp4";
    const bool r = item.resolution != "0x0";
    const bool d = item.duration.toLongLong() > 0;
    const bool s = item.videoStartTime.toLongLong() > 100000;

    if (m && r && d && s) {
        qDebug() << "get Normal file";
        return 1;
    }
    if (m && !r && !d) {
        qDebug() << "get broken file";
        return 2;
    }
    if (m && !r && d) {
        qDebug() << "get 3rdpaty mp4 file";
        return 3;
    }
    if (!m && !r && !d) {
        qDebug() << "get unknown  file";
        return 10;
    }
    qDebug() << "get out of catalog  file" << (r ? "true" : "false") << (d ? "true" : "false")
             << (s ? "true" : "false");
    return 99;
}

bool RtRESTRecord::postVideoRecord(RecordInfo item)
{
    if (event != NONE)
        return false;
    event = POSTRECORD;
    // Signed with the stored key and token.
    auto* input = new HttpRequestInput(url + "Video/Save", "POST", true, key, token);
    input->add_var("ProjectBatchGUID", item.projectBatchGUID);
    input->add_var("TestScheduleGUID", item.testSession);
    input->add_var("TestRoomGUID", item.testRoomGUID);
    input->add_var("VideoFileName", item.ossFileName);
    input->add_var("VideoFilePath", item.ossFilePath);
    input->add_var("VideoBaseURL", item.ossBaseURL);
    input->add_var("VideoFileSizeKB", item.fileSizeKB);
    input->add_var("VideoResolutions", item.resolution);
    input->add_var("VideoDuration", item.duration);
    input->add_var("VideoStartTime", item.videoStartTime);
    input->add_var("VideoEndTime", item.videoEndTime);
    input->add_var("VisualAngleID", item.visualAngleID);
    input->add_var("VideoType", QString::number(videoType(item)));
    input->add_var("CRC64", item.md5Sum);
    worker->execute(input, true);
    return true;
}

void RtRESTRecord::handleResult(HttpRequestWorker* w)
{
    // An answer with no post pending is ignored and leaves event as it is.
    if (event == NONE) {
        qDebug() << "unknow RT REST Record feedback";
        return;
    }
    if (w->error_type != QNetworkReply::NoError) {
        qDebug().noquote() << "RT Interface Error: " + w->error_str;
        emit result(1);
    } else {
        // A body that is not JSON gives an empty map, so Success reads as 0 and result(1) is
        // emitted.
        const QJsonDocument doc = QJsonDocument::fromJson(w->response);
        const QVariantMap map = doc.object().toVariantMap();
        qDebug().noquote() << SecretMask::answerText(w->response);
        const int success = map.value("Success").toInt();
        qDebug() << "Success" << success;
        emit result(success == 1 ? 0 : 1);
    }
    // Cleared after the signal: a post from the result slot is refused.
    event = NONE;
}
