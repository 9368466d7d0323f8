// The clock check's trace files, in the log folder's "traces" folder: made and headed when
// asked for, then written a slice of lines at each frame start of the check from what the
// recording holds, so that no frame carries more than a slice.
#pragma once

#include <cstdint>

constexpr int32_t kMaxTraceFiles = 100;     // in the traces folder: no more are made
constexpr int32_t kMaxWrittenTraces = 16;   // being written at once
constexpr int32_t kTraceSliceLines = 1024;  // lines a frame start writes at most
constexpr int32_t kMaxTraceNameLength = 64; // "traces/CL_<day>_<month>_<year>_<hhmmss>_<userid>_<n>.trace"

struct TraceFileRequest {
    uint32_t slots;      // one bit per slot, 0-based
    uint32_t firstFrame; // of the span
    uint32_t lastFrame;  // recorded already, or being recorded now
    float lastTime;      // the server's clock at lastFrame
    int32_t userId;      // the file is named after it; 0: all players
    const char *who;     // for the log: "Name[...]", "#12", "all players"
    const char *reason;  // the header's reason
    bool announce;       // pcw_trace: the console hears of the file's end too
};

// The new file's name as the log shows it ("traces/CL_....trace"), or null when none was made:
// then a line says why, in the log (or on the console when there is no log; there too when
// announcing).
const char *StartTraceFile(const TraceFileRequest &request);
// One slice, at every frame start of the check, after the frame was recorded.
void ContinueTraceFiles();
// The files still being written are closed where they stand (the plugin is unloaded).
void CloseTraceFiles();
