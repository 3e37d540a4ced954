# Engine tests: encoders, muxers and recording file, controller, recording and live push.
# Camera: GStreamer's videotestsrc through QUORVEX_CAMERA (set by each test); microphone: the
# private PulseAudio of with-peers.sh; RTMP/HTTP-FLV: node-media-server.
set(engine_reader ${CMAKE_CURRENT_LIST_DIR}/tst_mux_reader.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_mux_reader.h)

quorvex_test(tst_encode SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_encode.cpp LIBS camstream TIMEOUT 120)
quorvex_test(tst_mux SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mux.cpp ${engine_reader} LIBS camstream TIMEOUT 180)
quorvex_test(tst_controller SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_controller.cpp ${engine_reader} LIBS camstream TIMEOUT 240)
quorvex_test(tst_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_record.cpp ${engine_reader} LIBS camstream
  PEERS pulse TIMEOUT 180)
quorvex_test(tst_push SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_push.cpp ${engine_reader} LIBS camstream
  PEERS pulse,nms TIMEOUT 300)
quorvex_test(tst_recordfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_recordfile.cpp ${engine_reader} LIBS camstream
  PEERS pulse TIMEOUT 180)
# The note of the recording being written, and its finishing at the next start after a kill (or
# its stop when the program quits first).
quorvex_test(tst_recordnote SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_recordnote.cpp LIBS camstream testrecording
  PEERS pulse TIMEOUT 180)
# The sample tables of a plain MP4's moov (files made by the ffmpeg program, and crafted tables).
quorvex_test(tst_sampletables SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sampletables.cpp LIBS camstream TIMEOUT 120)
