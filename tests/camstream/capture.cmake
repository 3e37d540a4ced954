# Capture side of the engine: items and queues, camera and audio capture, filters, preview.
quorvex_test(tst_xdata SOURCES tst_xdata.cpp LIBS camstream)
quorvex_test(tst_capture SOURCES tst_capture.cpp LIBS camstream)
quorvex_test(tst_filter SOURCES tst_filter.cpp LIBS camstream)
quorvex_test(tst_preview SOURCES tst_preview.cpp LIBS camstream)
quorvex_test(tst_capture_audio SOURCES tst_capture_audio.cpp LIBS camstream PEERS pulse)
quorvex_test(tst_capture_reserved SOURCES tst_capture_reserved.cpp LIBS camstream)
