// The engine's PM_PlaySound, the routine the plugin patches.
//
// Its body lives alone in this file and does observable work (it records its six arguments),
// so the compiler neither inlines, clones nor folds it. Its entry, the address the game calls
// through the movement record, lies at the start of a code page of its own (platform.h
// CodePage), read and execute like an engine's code page, which the sim can map again so that
// it can no longer be made writable. The plugin may write a 5-byte jump over the entry and take
// it out again around every call.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/platform/platform.h"
#include "sim/server/internal.h"

namespace sim {

extern "C" __attribute__((noinline, noclone, used)) void
SimEnginePlaySound(int channel, const char *sample, float volume, float attenuation, int flags, int pitch) {
    RecordEngineSound(channel, sample, volume, attenuation, flags, pitch);
}

namespace {

// "mov eax, body" (B8 imm32) and "jmp eax" (FF E0): the arguments and the return address stay
// on the stack as the caller left them, and eax is free at the entry of a cdecl routine. The
// rest of the page is int3.
PlaySoundRoutine MakeEntry() {
    auto *page = static_cast<uint8_t *>(platform::CodePage());
    if (page == nullptr)
        return &SimEnginePlaySound; // no page of its own: the body itself (it cannot be locked then)
    std::vector<uint8_t> code(platform::CodePageSize(), 0xCC);
    const auto body = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&SimEnginePlaySound));
    code[0] = 0xB8;
    std::memcpy(&code[1], &body, sizeof(body));
    code[5] = 0xFF;
    code[6] = 0xE0;
    if (!platform::WriteCode(page, code.data(), code.size()))
        return &SimEnginePlaySound;
    return reinterpret_cast<PlaySoundRoutine>(reinterpret_cast<uintptr_t>(page));
}

} // namespace

PlaySoundRoutine EnginePlaySoundEntry() {
    static const PlaySoundRoutine entry = MakeEntry();
    return entry;
}

namespace {
bool pageLocked = false; // the page is the process's, as the routine is
}

void UnlockPlaySoundPage(ServerState &s) {
    if (!pageLocked)
        return;
    pageLocked = false;
    if (!platform::SetCodePageLocked(false))
        HostError(s, "the PM_PlaySound page cannot be mapped writable again");
}

bool Server::LockPlaySoundPage() {
    ServerState &s = State();
    if (reinterpret_cast<uintptr_t>(EnginePlaySoundEntry()) != reinterpret_cast<uintptr_t>(platform::CodePage())) {
        s.lastError = "PM_PlaySound has no code page of its own here";
        return false;
    }
    if (!platform::SetCodePageLocked(true)) {
        s.lastError = "the PM_PlaySound page cannot be mapped again";
        return false;
    }
    pageLocked = true;
    return true;
}

void Server::UnlockPlaySoundPage() { sim::UnlockPlaySoundPage(State()); }

} // namespace sim
