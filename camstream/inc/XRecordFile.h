#pragma once

#include <string>

// The recording file's layout: a fragmented MP4. The header (ftyp, then a moov holding the
// streams' parameters and the "comment" tag but no samples) is written at the start; then every
// key-frame interval follows as one fragment (moof + mdat) once it is complete; a normal stop adds
// the random-access index (mfra). Every complete fragment is playable, so a recording that is
// never stopped (the program killed, a crash, a power cut, a full disk) keeps everything up to
// its last complete fragment.
//
// While recording, the header states no duration; FinishRecordingFile writes the movie and track
// durations in for players that read them there. libavformat ignores a fragmented file's header
// durations: it takes the length from the fragments (the longest stream's end).
//
// A file whose writer was killed ends after its last flushed fragment, possibly followed by a
// partial fragment (a moof or mdat running past the end of the file); it has no mfra, and its
// header states no duration. A partial moof makes libavformat refuse the whole file until
// FinishRecordingFile has cut it off.
namespace XRecordFile {

// The muxer options of this layout ("movflags" and, for a file without pictures, a fragment
// length), as "key=value:key=value" for av_dict_parse_string.
std::string MuxerOptions(bool hasVideo);

struct Finish
{
    bool ok = false;          // a playable recording: header and a fragment at least, durations written
    long long cutBytes = 0;   // bytes of an unfinished last fragment that were cut off
    long long durationUs = 0; // the longest stream's end, as now written in the header
    std::string error;        // why it is not readable (ok false)
};

// Makes a recording file of this layout complete, after its writer stopped (normally or not): an
// unfinished last fragment (a box running past the end of the file, or a moof without its data)
// is cut off, so the file ends with a complete fragment; then the header's movie and track
// durations are set to what the fragments hold, so that readers which look at the header alone
// see the length. Safe to run again on a finished file (nothing is cut, the same values are
// written). Changes nothing in a file whose header is incomplete or which is not of this layout.
// Only ever shortens the file or overwrites bytes in place, so it works on a full disk.
Finish FinishRecordingFile(const std::string& path);

} // namespace XRecordFile
