// The clock check's recording at the edges the simulated server cannot reach in a test's time:
// counters that wrap at 2^32 (49 days of frames at 1000 a second), rings that have been full.
#include "detect_fake_host.h"

#include "detect/trace_recording.h"

#include <cstring>

namespace {

class TraceRecordingTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        memset(&traceRecording, 0, sizeof(traceRecording));
    }
    void TearDown() override {
        memset(&traceRecording, 0, sizeof(traceRecording));
        DetectTest::TearDown();
    }

    // Frames of 10 ms from `from`, each after one command of slot 0 whose msec is the frame's
    // number modulo 200, plus one.
    void Record(uint32_t frames, float from) {
        for (uint32_t i = 0; i < frames; ++i) {
            const uint32_t frame = traceRecording.frames;
            RecordCommand(0, static_cast<uint8_t>(frame % 200 + 1));
            RecordFrameStart(SumF(from, static_cast<float>(i) * 0.01f), i == 0);
        }
    }
};

TEST_F(TraceRecordingTest, CountersThatWrapKeepTheirOrder) {
    // A counter far from load has long filled its ring: the case starts it so, and records
    // enough to fill the ring anew before it wraps.
    struct Case {
        const char *name;
        uint32_t firstFrame;
        uint32_t firstCommand;
        uint32_t frames;
    } cases[] = {
        {"from load", 0, 0, 3000},
        {"the rings fill from load and go round", 0, 0, 70000},
        {"frames and commands wrap at 2^32 within the last minute", 0xFFFFFFFFu - 66000u, 0xFFFFFFFFu - 67000u, 70000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memset(&traceRecording, 0, sizeof(traceRecording));
        traceRecording.frames = c.firstFrame;
        traceRecording.slots[0].commands = c.firstCommand;
        traceRecording.slots[0].commandsFilled = c.firstCommand != 0;
        EnterGame(0, "Alpha", 0.5f);
        Record(c.frames, 1.0f);
        const uint32_t last = traceRecording.frames - 1;
        // The span's first frame for a time: the first at that time or later, never before what
        // the ring keeps back for writing.
        const uint32_t kept =
            c.frames < kTraceFrames - kTraceFrameReserve ? c.frames : kTraceFrames - kTraceFrameReserve;
        EXPECT_EQ(last - (kept - 1), SpanFirstFrame(-1.0f));
        const float lastTime = FrameTime(last);
        const uint32_t tenSeconds = SpanFirstFrame(lastTime - 10.0f);
        EXPECT_LE(lastTime - 10.0f, FrameTime(tenSeconds));
        EXPECT_GT(lastTime - 10.0f, FrameTime(tenSeconds - 1));
        EXPECT_NEAR(1000.0, static_cast<double>(last - tenSeconds), 1.0);
        EXPECT_TRUE(FrameKept(last));
        EXPECT_FALSE(FrameKept(traceRecording.frames));
        // The commands of a frame: found, kept, and their msec as recorded.
        for (uint32_t back : {0u, 1u, 999u, kept - 1}) {
            const uint32_t frame = last - back;
            const uint32_t index = FirstCommandFrom(0, frame);
            ASSERT_TRUE(CommandKept(0, index)) << back;
            const SlotRecording &slot = traceRecording.slots[0];
            EXPECT_EQ(frame, slot.commandFrames[index & (kTraceCommands - 1)]) << back;
            EXPECT_EQ(frame % 200 + 1, slot.commandMsec[index & (kTraceCommands - 1)]) << back;
        }
        EXPECT_FALSE(CommandKept(0, traceRecording.slots[0].commands));
        EXPECT_FALSE(CommandKept(0, traceRecording.slots[0].commands - kTraceCommands - 1));
        // Where a ring has let its oldest entries go, the slot's span begins after them.
        const uint32_t slotFirst = SlotFirstFrame(0, SpanFirstFrame(-1.0f));
        EXPECT_TRUE(CommandKept(0, FirstCommandFrom(0, slotFirst)));
        EXPECT_TRUE(EventKept(0, FirstEventFrom(0, slotFirst)) ||
                    FirstEventFrom(0, slotFirst) == traceRecording.slots[0].eventCount);
        if (c.frames > kTraceCommands) {
            EXPECT_GT(FrameAge(SpanFirstFrame(-1.0f)), FrameAge(slotFirst)) << "the event ring is the shorter";
        } else {
            EXPECT_EQ(traceRecording.startFrame, slotFirst);
        }
    }
}

// The searches at their ends: the first recorded frame, the last, and a time after it (none:
// the next frame's number); a slot's first command and event from a frame on, past the last too.
TEST_F(TraceRecordingTest, TheSearchesFindTheFirstAndTheLast) {
    EnterGame(0, "Alpha", 0.5f);
    for (uint32_t frames : {1u, 2u, 3u, 1000u, 70000u}) {
        SCOPED_TRACE(frames);
        memset(&traceRecording, 0, sizeof(traceRecording));
        Record(frames, 1.0f);
        const uint32_t last = traceRecording.frames - 1;
        const uint32_t oldest = OldestUsableFrame();
        EXPECT_EQ(oldest, SpanFirstFrame(-1.0f));
        EXPECT_EQ(oldest, SpanFirstFrame(FrameTime(oldest)));
        EXPECT_EQ(last, SpanFirstFrame(FrameTime(last)));
        EXPECT_EQ(traceRecording.frames, SpanFirstFrame(SumF(FrameTime(last), 0.001f)));
        if (last != oldest) {
            EXPECT_EQ(last, SpanFirstFrame(SumF(FrameTime(last - 1), 0.001f)));
            EXPECT_EQ(oldest + 1, SpanFirstFrame(SumF(FrameTime(oldest), 0.001f)));
        }
        const SlotRecording &slot = traceRecording.slots[0];
        EXPECT_EQ(slot.commands - 1, FirstCommandFrom(0, last));
        EXPECT_EQ(slot.commands, FirstCommandFrom(0, traceRecording.frames));
        EXPECT_EQ(slot.eventCount, FirstEventFrom(0, traceRecording.frames));
        const uint32_t lastEvent = slot.eventCount - 1;
        const uint32_t eventFrame = slot.events[lastEvent & (kTraceEvents - 1)].frame;
        EXPECT_EQ(eventFrame, slot.events[FirstEventFrom(0, eventFrame) & (kTraceEvents - 1)].frame);
        EXPECT_EQ(slot.eventCount, FirstEventFrom(0, eventFrame + 1));
    }
}

// The lead ten times a second, ping and loss once, and only the changes of life.
TEST_F(TraceRecordingTest, EventsComeAtTheirPace) {
    EnterGame(0, "Alpha", 0.5f);
    fakeHost.ping = 42;
    fakeHost.loss = 3;
    RecordFrameStart(1.0f, true);
    for (int i = 1; i < 100; ++i) {
        fakeHost.edicts[1].v.deadflag = i >= 40 && i < 60 ? DEAD_DEAD : DEAD_NO;
        RecordFrameStart(SumF(1.0f, static_cast<float>(i) * 0.01f), false);
    }
    const SlotRecording &slot = traceRecording.slots[0];
    int leads = 0, stats = 0, alive = 0;
    for (uint32_t i = 0; i < slot.eventCount; ++i) {
        const TraceEvent &event = slot.events[i];
        leads += event.kind == TraceEventKind::Lead ? 1 : 0;
        if (event.kind == TraceEventKind::Stats) {
            ++stats;
            EXPECT_EQ(42, event.value);
            EXPECT_EQ(3, event.extra);
        }
        if (event.kind == TraceEventKind::Alive) {
            EXPECT_EQ(alive == 0 ? 0 : 1, event.extra);
            EXPECT_EQ(alive == 0 ? 40u : 60u, event.frame);
            ++alive;
        }
    }
    EXPECT_EQ(10, leads);
    EXPECT_EQ(1, stats);
    EXPECT_EQ(2, alive);
}

} // namespace
