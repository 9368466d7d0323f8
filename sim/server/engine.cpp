// The engine part of the simulated server: the engine function table handed to the game
// library and (through Metamod) to the plugin, the console with its command buffer, cvars,
// commands, info buffers and the client queries.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sim/server/internal.h"

namespace sim {

namespace {

// Stands in for the engine side of a game server: it fills the function table the game library and
// plugin call through, and runs a console of commands and cvars. The handlers carry no server
// argument, so they find their state through Current(), and a server must be current before one of
// them is called. Console text is queued by EngServerCommand, cut into lines by TakeCommand, split
// by Tokenize and dispatched by ExecuteLine to a command handler or a cvar. Arguments, cvars, info
// buffers, the string pool and the recorded output live in ServerState, where both the handlers
// and the rest of the simulation reach them. BuildEngineTable has to run before the table is used,
// since it sets the slots and registers the built-in commands.
const char *const kEngineFunctionNames[kEngineFunctionCount] = {
    "pfnPrecacheModel",
    "pfnPrecacheSound",
    "pfnSetModel",
    "pfnModelIndex",
    "pfnModelFrames",
    "pfnSetSize",
    "pfnChangeLevel",
    "pfnGetSpawnParms",
    "pfnSaveSpawnParms",
    "pfnVecToYaw",
    "pfnVecToAngles",
    "pfnMoveToOrigin",
    "pfnChangeYaw",
    "pfnChangePitch",
    "pfnFindEntityByString",
    "pfnGetEntityIllum",
    "pfnFindEntityInSphere",
    "pfnFindClientInPVS",
    "pfnEntitiesInPVS",
    "pfnMakeVectors",
    "pfnAngleVectors",
    "pfnCreateEntity",
    "pfnRemoveEntity",
    "pfnCreateNamedEntity",
    "pfnMakeStatic",
    "pfnEntIsOnFloor",
    "pfnDropToFloor",
    "pfnWalkMove",
    "pfnSetOrigin",
    "pfnEmitSound",
    "pfnEmitAmbientSound",
    "pfnTraceLine",
    "pfnTraceToss",
    "pfnTraceMonsterHull",
    "pfnTraceHull",
    "pfnTraceModel",
    "pfnTraceTexture",
    "pfnTraceSphere",
    "pfnGetAimVector",
    "pfnServerCommand",
    "pfnServerExecute",
    "pfnClientCommand",
    "pfnParticleEffect",
    "pfnLightStyle",
    "pfnDecalIndex",
    "pfnPointContents",
    "pfnMessageBegin",
    "pfnMessageEnd",
    "pfnWriteByte",
    "pfnWriteChar",
    "pfnWriteShort",
    "pfnWriteLong",
    "pfnWriteAngle",
    "pfnWriteCoord",
    "pfnWriteString",
    "pfnWriteEntity",
    "pfnCVarRegister",
    "pfnCVarGetFloat",
    "pfnCVarGetString",
    "pfnCVarSetFloat",
    "pfnCVarSetString",
    "pfnAlertMessage",
    "pfnEngineFprintf",
    "pfnPvAllocEntPrivateData",
    "pfnPvEntPrivateData",
    "pfnFreeEntPrivateData",
    "pfnSzFromIndex",
    "pfnAllocString",
    "pfnGetVarsOfEnt",
    "pfnPEntityOfEntOffset",
    "pfnEntOffsetOfPEntity",
    "pfnIndexOfEdict",
    "pfnPEntityOfEntIndex",
    "pfnFindEntityByVars",
    "pfnGetModelPtr",
    "pfnRegUserMsg",
    "pfnAnimationAutomove",
    "pfnGetBonePosition",
    "pfnFunctionFromName",
    "pfnNameForFunction",
    "pfnClientPrintf",
    "pfnServerPrint",
    "pfnCmd_Args",
    "pfnCmd_Argv",
    "pfnCmd_Argc",
    "pfnGetAttachment",
    "pfnCRC32_Init",
    "pfnCRC32_ProcessBuffer",
    "pfnCRC32_ProcessByte",
    "pfnCRC32_Final",
    "pfnRandomLong",
    "pfnRandomFloat",
    "pfnSetView",
    "pfnTime",
    "pfnCrosshairAngle",
    "pfnLoadFileForMe",
    "pfnFreeFile",
    "pfnEndSection",
    "pfnCompareFileTime",
    "pfnGetGameDir",
    "pfnCvar_RegisterVariable",
    "pfnFadeClientVolume",
    "pfnSetClientMaxspeed",
    "pfnCreateFakeClient",
    "pfnRunPlayerMove",
    "pfnNumberOfEntities",
    "pfnGetInfoKeyBuffer",
    "pfnInfoKeyValue",
    "pfnSetKeyValue",
    "pfnSetClientKeyValue",
    "pfnIsMapValid",
    "pfnStaticDecal",
    "pfnPrecacheGeneric",
    "pfnGetPlayerUserId",
    "pfnBuildSoundMsg",
    "pfnIsDedicatedServer",
    "pfnCVarGetPointer",
    "pfnGetPlayerWONId",
    "pfnInfo_RemoveKey",
    "pfnGetPhysicsKeyValue",
    "pfnSetPhysicsKeyValue",
    "pfnGetPhysicsInfoString",
    "pfnPrecacheEvent",
    "pfnPlaybackEvent",
    "pfnSetFatPVS",
    "pfnSetFatPAS",
    "pfnCheckVisibility",
    "pfnDeltaSetField",
    "pfnDeltaUnsetField",
    "pfnDeltaAddEncoder",
    "pfnGetCurrentPlayer",
    "pfnCanSkipPlayer",
    "pfnDeltaFindField",
    "pfnDeltaSetFieldByIndex",
    "pfnDeltaUnsetFieldByIndex",
    "pfnSetGroupMask",
    "pfnCreateInstancedBaseline",
    "pfnCvar_DirectSet",
    "pfnForceUnmodified",
    "pfnGetPlayerStats",
    "pfnAddServerCommand",
    "pfnVoice_GetClientListening",
    "pfnVoice_SetClientListening",
    "pfnGetPlayerAuthId",
    "pfnSequenceGet",
    "pfnSequencePickSentence",
    "pfnGetFileSize",
    "pfnGetApproxWavePlayLen",
    "pfnIsCareerMatch",
    "pfnGetLocalizedStringLength",
    "pfnRegisterTutorMessageShown",
    "pfnGetTimesTutorMessageShown",
    "pfnProcessTutorMessageDecayBuffer",
    "pfnConstructTutorMessageDecayBuffer",
    "pfnResetTutorMessageDecayData",
    "pfnQueryClientCvarValue",
    "pfnQueryClientCvarValue2",
    "pfnEngCheckParm",
};

// Changes only A to Z, whatever the locale, so bytes of UTF-8 text pass through untouched. Command
// and cvar keys go through it when registered and when looked up; a lookup that skips it would
// miss names typed in mixed case.
std::string Lower(const std::string &text) {
    std::string result = text;
    for (char &c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// An engine entry the simulated server does not provide: the call is reported, not run.
template <int Index> int UnprovidedEngineCall() {
    // Index is both the slot in the table and the position in kEngineFunctionNames, so the names
    // must keep the order of the slots or the report blames the wrong function.
    if (ServerState *s = Current())
        HostError(*s, std::string("engine function ") + kEngineFunctionNames[Index] +
                          " is not provided by the simulated server");
    // The caller carries on with a zero result after the report.
    return 0;
}

// Creates one UnprovidedEngineCall per index, so each slot has its own function address and can
// name itself. The table is treated as a plain array of pointers, which needs exactly one
// pointer-sized slot per index.
template <size_t... Index> void FillUnprovided(void **slots, std::index_sequence<Index...>) {
    ((slots[Index] = reinterpret_cast<void *>(&UnprovidedEngineCall<static_cast<int>(Index)>)), ...);
}

// ---- Console: the command buffer and the tokenizer ----

// Splits a command line into arguments as the engine does: blanks separate, double quotes
// group (and are dropped), "//" ends the line.
std::vector<std::string> Tokenize(const std::string &line, std::string *rest) {
    // For the line: say "a b" c // x, the tokens are say, a b and c, while *rest is the raw text
    // from the second token on, with its quotes and the trailing comment.
    std::vector<std::string> tokens;
    size_t i = 0;
    bool restTaken = false;
    while (true) {
        // The cast matters where char is signed: without it, bytes from 0x80 up would be negative
        // and count as blanks.
        while (i < line.size() && static_cast<unsigned char>(line[i]) <= ' ')
            ++i;
        if (i >= line.size())
            break;
        // Tested only where a token starts, so a//b stays one token.
        if (line.compare(i, 2, "//") == 0)
            break;
        // Taken before the second token is parsed, because parsing drops the quotes that
        // argumentText has to keep.
        if (tokens.size() == 1 && !restTaken) {
            *rest = line.substr(i);
            restTaken = true;
        }
        std::string token;
        if (line[i] == '"') {
            ++i;
            // A quote left open takes everything to the end of the line, and an empty pair of
            // quotes still yields an empty token.
            while (i < line.size() && line[i] != '"')
                token += line[i++];
            if (i < line.size())
                ++i;
        } else {
            while (i < line.size() && static_cast<unsigned char>(line[i]) > ' ')
                token += line[i++];
        }
        tokens.push_back(token);
    }
    // A line with fewer than two tokens must not leave the caller's old text in *rest.
    if (!restTaken)
        rest->clear();
    return tokens;
}

void PrintCvar(ServerState &s, const cvar_t *cvar) {
    ConsoleWrite(s, std::string("\"") + cvar->name + "\" is \"" + cvar->string + "\"\n");
}

// Runs one command that TakeCommand has already cut off. Commands are looked up before cvars, so a
// command wins if both share a name; a cvar name alone prints the value, and with an argument it
// sets it.
void ExecuteLine(ServerState &s, const std::string &line) {
    std::string rest;
    std::vector<std::string> tokens = Tokenize(line, &rest);
    // Blank and comment-only lines stop here and are not recorded in executedCommands.
    if (tokens.empty())
        return;
    s.executedCommands.push_back(line);
    std::string name = Lower(tokens[0]);

    auto command = s.commands.find(name);
    if (command != s.commands.end()) {
        // A handler may run commands of its own (pfnServerExecute); keep ours around it.
        std::vector<std::string> savedArguments = std::move(s.arguments);
        std::string savedText = std::move(s.argumentText);
        // EngCmdArgs, EngCmdArgv and EngCmdArgc read these two fields, so they must be set before
        // the handler runs.
        s.arguments = tokens;
        s.argumentText = rest;
        // Above zero for as long as a handler is running, and higher when handlers nest.
        ++s.commandDepth;
        command->second();
        --s.commandDepth;
        s.arguments = std::move(savedArguments);
        s.argumentText = std::move(savedText);
        return;
    }
    auto cvar = s.cvars.find(name);
    if (cvar != s.cvars.end()) {
        if (tokens.size() == 1)
            PrintCvar(s, cvar->second);
        else
            SetCvarString(s, cvar->second, tokens[1].c_str());
        return;
    }
    ConsoleWrite(s, "Unknown command: " + tokens[0] + "\n");
}

// ---- Engine commands of the server console ----

ClientSlot *FindClientByUserIdOrName(ServerState &s, const std::string &who) {
    // Text that starts with # is treated as a user id only, with no fallback to a name. Otherwise
    // the name must match exactly, including case.
    if (!who.empty() && who[0] == '#') {
        // User ids are printed unsigned, so "#4294967295" names id -1.
        unsigned long id = std::strtoul(who.c_str() + 1, nullptr, 10);
        for (int slot = 1; slot <= s.maxClients; ++slot)
            if (s.clients[slot].connected && static_cast<uint32_t>(s.clients[slot].userId) == id)
                return &s.clients[slot];
        return nullptr;
    }
    for (int slot = 1; slot <= s.maxClients; ++slot)
        if (s.clients[slot].connected && who == s.clients[slot].name)
            return &s.clients[slot];
    return nullptr;
}

void CommandKick() {
    ServerState &s = *Current();
    if (s.arguments.size() < 2) {
        ConsoleWrite(s, "Usage: kick < name > | < # userid >\n");
        return;
    }
    std::string who = s.arguments[1];
    // The tokenizer splits "kick # 5" into three arguments; joining the last two gives the "#5"
    // that the lookup expects.
    if (who == "#" && s.arguments.size() >= 3)
        who = "#" + s.arguments[2];
    ClientSlot *client = FindClientByUserIdOrName(s, who);
    if (client == nullptr) {
        ConsoleWrite(s, "Couldn't find user " + who + "\n");
        return;
    }
    // Slots are positions in s.clients, so the pointer difference gives the slot number.
    int slot = static_cast<int>(client - s.clients);
    // The name is recorded and printed before DropClient is called on the slot that holds it.
    s.kicks.push_back(client->name);
    ConsoleWrite(s, std::string("Dropped ") + client->name + " from server\nReason:  Kicked by Console\n");
    DropClient(s, slot);
}

void CommandEcho() {
    ServerState &s = *Current();
    // Prints the raw argument text, so quotes and repeated blanks come out as they were typed.
    ConsoleWrite(s, s.argumentText + "\n");
}

void CommandBanId() {
    ServerState &s = *Current();
    ConsoleWrite(s, "banid: " + s.argumentText + "\n");
}

// An address ban (the sim keeps no filter list; a ReHLDS engine queues one for what it punishes).
void CommandAddIp() {
    ServerState &s = *Current();
    ConsoleWrite(s, "addip: " + s.argumentText + "\n");
}

// ---- The engine function table ----

void EngServerCommand(const char *text) {
    // Queues text without running it; the commands run when RunCommandBuffer is next called. Text
    // such as "echo hi" with no ending newline or semicolon would run together with whatever is
    // queued next, so it is recorded as rejected and reported instead.
    ServerState &s = *Current();
    std::string command = text != nullptr ? text : "";
    // The engine queues only text that ends a command.
    if (command.empty() || (command.back() != '\n' && command.back() != ';')) {
        s.rejectedCommands.push_back(command);
        ConsoleWrite(s, "Error, bad server command " + command + "\n");
        return;
    }
    s.serverCommands.push_back(command);
    s.commandBuffer += command;
}

// Runs the shared buffer at once, even from inside a command handler. ExecuteLine saves the outer
// arguments for that case.
void EngServerExecute() { RunCommandBuffer(*Current()); }

void EngCVarRegister(cvar_t *cvar) { RegisterEngineCvarRecord(*Current(), cvar); }

// Gives null for a null or unknown name. The getters turn that into 0 or "", the setters ignore
// it, and EngCVarGetPointer hands it on to the caller.
cvar_t *FindCvar(ServerState &s, const char *name) {
    if (name == nullptr)
        return nullptr;
    auto found = s.cvars.find(Lower(name));
    return found == s.cvars.end() ? nullptr : found->second;
}

float EngCVarGetFloat(const char *name) {
    cvar_t *cvar = FindCvar(*Current(), name);
    return cvar != nullptr ? cvar->value : 0.0f;
}

const char *EngCVarGetString(const char *name) {
    cvar_t *cvar = FindCvar(*Current(), name);
    return cvar != nullptr ? cvar->string : "";
}

void EngCVarSetFloat(const char *name, float value) {
    ServerState &s = *Current();
    if (cvar_t *cvar = FindCvar(s, name)) {
        char text[64];
        // The text is the source of the stored number, because SetCvarString parses it back. %g
        // keeps six significant digits: 1234567 becomes "1.23457e+06", so the cvar's value reads
        // 1234570.
        std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
        SetCvarString(s, cvar, text);
    }
}

void EngCVarSetString(const char *name, const char *value) {
    ServerState &s = *Current();
    if (cvar_t *cvar = FindCvar(s, name))
        SetCvarString(s, cvar, value != nullptr ? value : "");
}

PRINTF_FORMAT(2, 3) void EngAlertMessage(int type, const char *format, ...) {
    ServerState &s = *Current();
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    // Longer messages are cut to 2047 characters plus the terminator.
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // at_console (1) and above reach the console, as on a server with developer set.
    if (type >= 1)
        ConsoleWrite(s, text);
}

// Turns an offset from AllocPoolString back into text. This holds as long as pStringBase points at
// the start of the string pool.
const char *EngSzFromIndex(string_t offset) { return Current()->globals.pStringBase + offset; }

string_t EngAllocString(const char *text) { return AllocPoolString(*Current(), text != nullptr ? text : ""); }

} // namespace

// Tells whether a pointer names an edict of this server, without reading through it. Comparing as
// integers allows pointers from unrelated memory, and the remainder test refuses one that lands in
// the middle of an edict. The range covers all maxEntities slots, including those at or above
// edictCount.
bool InsideEdicts(const ServerState &s, const edict_t *entity) {
    if (s.edicts == nullptr || entity == nullptr)
        return false;
    uintptr_t start = reinterpret_cast<uintptr_t>(s.edicts);
    uintptr_t at = reinterpret_cast<uintptr_t>(entity);
    return at >= start && at < start + static_cast<uintptr_t>(s.maxEntities) * sizeof(edict_t) &&
           (at - start) % sizeof(edict_t) == 0;
}

namespace {

entvars_t *EngGetVarsOfEnt(edict_t *entity) { return entity != nullptr ? &entity->v : nullptr; }

// Offsets are in bytes, not entity numbers, hence the char pointer. EngEntOffsetOfPEntity is the
// reverse.
edict_t *EngPEntityOfEntOffset(int offset) {
    ServerState &s = *Current();
    return s.edicts != nullptr ? reinterpret_cast<edict_t *>(reinterpret_cast<char *>(s.edicts) + offset) : nullptr;
}

int EngEntOffsetOfPEntity(const edict_t *entity) {
    ServerState &s = *Current();
    return static_cast<int>(reinterpret_cast<const char *>(entity) - reinterpret_cast<const char *>(s.edicts));
}

int EngIndexOfEdict(const edict_t *entity) {
    ServerState &s = *Current();
    // Null gives 0 without a report, the same number as the first edict; a pointer outside the
    // array also gives 0 but is logged as a host error.
    if (entity == nullptr)
        return 0;
    if (!InsideEdicts(s, entity)) {
        HostError(s, "pfnIndexOfEdict: bad entity pointer");
        return 0;
    }
    return static_cast<int>(entity - s.edicts);
}

edict_t *EngPEntityOfEntIndex(int index) {
    ServerState &s = *Current();
    // No map yet (Metamod attaches plugins before the first one): no edicts at all.
    if (!s.mapLoaded || index < 0 || index >= s.maxEntities)
        return nullptr;
    return &s.edicts[index];
}

// Matches by address: vars has to be the entvars_t inside an edict, since a copy with equal
// contents finds nothing.
edict_t *EngFindEntityByVars(entvars_t *vars) {
    ServerState &s = *Current();
    for (int i = 0; i < s.edictCount; ++i)
        if (&s.edicts[i].v == vars)
            return &s.edicts[i];
    return nullptr;
}

void EngServerPrint(const char *text) {
    ServerState &s = *Current();
    std::string message = text != nullptr ? text : "";
    s.serverPrints.push_back(message);
    ConsoleWrite(s, message);
}

// The pointer, like the one from EngCmdArgv, looks into the current command's stored text. It must
// not be kept once another command runs or the handler returns.
const char *EngCmdArgs() { return Current()->argumentText.c_str(); }

const char *EngCmdArgv(int index) {
    ServerState &s = *Current();
    if (index < 0 || static_cast<size_t>(index) >= s.arguments.size())
        return "";
    return s.arguments[static_cast<size_t>(index)].c_str();
}

int EngCmdArgc() { return static_cast<int>(Current()->arguments.size()); }

// Steps a fixed-seed generator, so each process sees the same sequence; the seed is static and is
// not restarted for a new server. It advances even when the range is empty and low is returned.
int32_t EngRandomLong(int32_t low, int32_t high) {
    static uint32_t seed = 12345;
    seed = seed * 1103515245u + 12345u;
    if (high <= low)
        return low;
    // The low bits of such a generator repeat quickly, so eight are dropped first. For 1 to 6 the
    // remainder by 6 is 0 to 5, and adding low makes both ends possible.
    return low + static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(high - low + 1));
}

// Has a seed of its own, so drawing floats does not shift the integer sequence. Sixteen bits
// divided by 65535 give 0 to 1 with both ends included.
float EngRandomFloat(float low, float high) {
    static uint32_t seed = 54321;
    seed = seed * 1103515245u + 12345u;
    return low + (high - low) * static_cast<float>((seed >> 8) & 0xFFFF) / 65535.0f;
}

float EngTime() { return static_cast<float>(Current()->serverTime); }

void EngGetGameDir(char *out) {
    if (out != nullptr)
        std::snprintf(out, 256, "%s", Current()->options.gameDirectory.c_str());
}

// The fake game's movement has fixed speeds per style; the value is not used.
void EngSetClientMaxspeed(const edict_t *, float) {}

int EngNumberOfEntities() { return Current()->edictCount; }

char *EngGetInfoKeyBuffer(edict_t *entity) {
    ServerState &s = *Current();
    if (entity == nullptr)
        return s.serverInfo;
    // An edict that is not a player slot falls back to the server info, just as null does.
    int slot = SlotOfEdict(s, entity);
    return slot > 0 ? s.clients[slot].userInfo : s.serverInfo;
}

// The engine copies the value into one of four buffers used in turn, so a pointer it
// returned stays valid for the next three lookups only; a missing key gives "".
char *EngInfoKeyValue(char *buffer, const char *key) {
    ServerState &s = *Current();
    char *out = s.infoValueBuffers[s.infoValueNext];
    // Advanced before the lookup, so each call takes the next buffer: 0, 1, 2, 3, then 0 again.
    s.infoValueNext = (s.infoValueNext + 1) % 4;
    InfoValueForKey(buffer, key, out, kInfoBufferSize);
    return out;
}

void EngSetKeyValue(char *buffer, const char *key, const char *value) {
    if (buffer != nullptr && key != nullptr)
        InfoSetValueForKey(buffer, kInfoBufferSize, key, value != nullptr ? value : "");
}

// Changes a client's info buffer; the engine reports the change to the game (and so to
// the plugin) later, at the end of a following frame, never from inside this call.
void EngSetClientKeyValue(int clientIndex, char *buffer, const char *key, const char *value) {
    ServerState &s = *Current();
    if (clientIndex < 1 || clientIndex > s.maxClients || buffer == nullptr || key == nullptr)
        return;
    if (value == nullptr)
        value = "";
    char current[kInfoBufferSize];
    InfoValueForKey(buffer, key, current, sizeof(current));
    // Setting the same value does not flag the client. A missing key reads as "", so clearing a
    // key that is not there counts as no change either.
    if (std::strcmp(current, value) == 0)
        return;
    InfoSetValueForKey(buffer, kInfoBufferSize, key, value);
    ClientSlot &client = s.clients[clientIndex];
    // The flag goes to the slot given by clientIndex while the text goes to buffer, so the caller
    // must pass the buffer of that same client. The frame number records when the change was made.
    client.userInfoPending = true;
    client.userInfoFlaggedAtFrame = s.frameNumber;
}

int EngGetPlayerUserId(edict_t *entity) {
    ServerState &s = *Current();
    // -1 is the answer while the server is not active, and for null, non-player or unconnected
    // edicts.
    if (!s.serverActive || entity == nullptr)
        return -1;
    int slot = SlotOfEdict(s, entity);
    if (slot == 0 || !s.clients[slot].connected)
        return -1;
    return s.clients[slot].userId;
}

int EngIsDedicatedServer() { return 1; }

cvar_t *EngCVarGetPointer(const char *name) { return FindCvar(*Current(), name); }

void EngGetPlayerStats(const edict_t *entity, int *ping, int *loss) {
    ServerState &s = *Current();
    // Both results are cleared first, so each early return below leaves zeros and not the caller's
    // old values. Either pointer may be null.
    if (ping != nullptr)
        *ping = 0;
    if (loss != nullptr)
        *loss = 0;
    // Null is refused here too, since InsideEdicts returns false for it.
    if (!InsideEdicts(s, entity)) {
        // A real engine stops the server here (Sys_Error).
        HostError(s, "pfnGetPlayerStats: entity pointer outside the edict array");
        return;
    }
    int slot = SlotOfEdict(s, entity);
    if (slot == 0 || !s.clients[slot].connected) {
        ConsoleWrite(s, "tried to PF_GetPlayerStats a non-client\n");
        return;
    }
    int answeredPing = 0;
    int answeredLoss = 0;
    // Filled through locals so that AnswerPlayerStats gets two real pointers even when the caller
    // wants only one number.
    AnswerPlayerStats(s.clients[slot], &answeredPing, &answeredLoss);
    if (ping != nullptr)
        *ping = answeredPing;
    if (loss != nullptr)
        *loss = answeredLoss;
}

void EngAddServerCommand(const char *name, void (*handler)()) {
    if (name != nullptr && handler != nullptr)
        RegisterEngineCommand(*Current(), name, handler);
}

const char *EngGetPlayerAuthId(edict_t *entity) {
    ServerState &s = *Current();
    // One buffer is shared by all calls: the id of one player is overwritten by the next such
    // lookup, so callers must copy it to keep it.
    static char text[64];
    int slot = SlotOfEdict(s, entity);
    if (slot == 0 || !s.clients[slot].connected)
        return "";
    if (s.clients[slot].kind == ClientKind::Fake)
        return "BOT";
    if (s.clients[slot].proxy)
        return "HLTV";
    // Built from the user id, so user id 5 gets STEAM_0:0:1005.
    std::snprintf(text, sizeof(text), "STEAM_0:0:%d", 1000 + s.clients[slot].userId);
    return text;
}

// Answers as though the parameter was not on the command line.
int EngCheckParm(const char *, char **next) {
    if (next != nullptr)
        *next = nullptr;
    return 0;
}

int EngPrecache(const char *) { return 0; }

int EngGetCurrentPlayer() {
    ServerState &s = *Current();
    // A player index exists only while a move is being run; outside one the answer is -1.
    return s.inPlayerMove && s.move ? s.move->player_index : -1;
}

} // namespace

// Stores a private copy of the text, points the record at it and updates the number with it, so
// the two agree. The record keeps a raw pointer, so cvarStrings must not move or drop its
// elements. Text that is not a number gives 0.
void SetCvarString(ServerState &s, cvar_t *cvar, const char *value) {
    s.cvarStrings.emplace_back(value);
    cvar->string = s.cvarStrings.back().c_str();
    cvar->value = static_cast<float>(std::atof(value));
}

bool EqualNoCase(const std::string &a, const std::string &b) { return Lower(a) == Lower(b); }

const char *EngineFunctionName(int index) {
    return index >= 0 && index < kEngineFunctionCount ? kEngineFunctionNames[index] : "?";
}

// Records the problem and echoes it to the console, then returns; it does not stop the server, so
// callers must give a fallback result themselves.
void HostError(ServerState &s, const std::string &text) {
    s.hostErrors.push_back(text);
    ConsoleWrite(s, "[sim] host error: " + text + "\n");
}

void ConsoleWrite(ServerState &s, const std::string &text) {
    s.consoleText += text;
    if (s.options.echoConsole) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Flushed after each write so the text appears at once, even if the process ends abruptly
        // later.
        std::fflush(stdout);
    }
}

namespace {

// Cuts the next command off a command text: one command per line or per ';' outside
// double quotes, as the engine's command buffer does.
std::string TakeCommand(std::string &text) {
    // Given echo "a;b";kick x, the first call returns echo "a;b" and leaves kick x. A newline ends
    // the command even inside open quotes, and the quote state starts afresh on each call.
    size_t end = 0;
    bool quoted = false;
    for (; end < text.size(); ++end) {
        char c = text[end];
        if (c == '"')
            quoted = !quoted;
        if (c == '\n' || (c == ';' && !quoted))
            break;
    }
    std::string line = text.substr(0, end);
    // Removes the separator as well. Non-empty text therefore shrinks on each call, which is what
    // lets the loops in ExecuteText and RunCommandBuffer finish.
    text.erase(0, end < text.size() ? end + 1 : end);
    return line;
}

} // namespace

void ExecuteText(ServerState &s, const std::string &text) {
    // Works on its own copy, so the text runs now, ahead of anything waiting in commandBuffer.
    // Commands that its lines queue stay there until RunCommandBuffer runs.
    std::string rest = text;
    while (!rest.empty())
        ExecuteLine(s, TakeCommand(rest));
}

// The command buffer runs until it is empty; commands queued meanwhile run in the same pass.
void RunCommandBuffer(ServerState &s) {
    // A command that queues itself again would never let the buffer empty. After 10000 commands
    // the call returns and the remainder waits for the next one.
    int guard = 0;
    while (!s.commandBuffer.empty() && guard++ < 10000)
        ExecuteLine(s, TakeCommand(s.commandBuffer));
}

void RegisterEngineCvarRecord(ServerState &s, cvar_t *cvar) {
    if (cvar == nullptr || cvar->name == nullptr)
        return;
    std::string key = Lower(cvar->name);
    // The first registration wins; the later record is left unchanged and is not linked to the
    // console.
    if (s.cvars.count(key) != 0) {
        ConsoleWrite(s, std::string("Can't register variable ") + cvar->name + ", already defined\n");
        return;
    }
    // The engine keeps its own copy of the text and writes it into the record it was given.
    SetCvarString(s, cvar, cvar->string != nullptr ? cvar->string : "");
    // The map holds the caller's record, not a copy, so the record has to live for as long as the
    // server can look it up.
    s.cvars[key] = cvar;
}

void RegisterEngineCvar(ServerState &s, const char *name, const char *value) {
    // The server owns the record here. Its address goes into s.cvars, so engineCvars must not
    // relocate its elements as it grows.
    s.engineCvars.push_back(cvar_t{name, value, FCVAR_SERVER, 0.0f, nullptr});
    RegisterEngineCvarRecord(s, &s.engineCvars.back());
}

void RegisterEngineCommand(ServerState &s, const char *name, void (*handler)()) {
    std::string key = Lower(name);
    // A name already taken by a command or a cvar is reported, and the existing entry stays.
    if (s.commands.count(key) != 0) {
        ConsoleWrite(s, std::string("Cmd_AddCommand: ") + name + " already defined\n");
        return;
    }
    if (s.cvars.count(key) != 0) {
        ConsoleWrite(s, std::string("Cmd_AddCommand: ") + name + " already defined as a var\n");
        return;
    }
    s.commands[key] = handler;
}

cvar_t *FindEngineCvar(ServerState &s, const std::string &name) { return FindCvar(s, name.c_str()); }

// Walks a text of the form \key\value\key\value. In \name\Bob\rate\2500 a search for rate skips
// the first pair and writes 2500. Keys compare with case, the first match wins, and out holds ""
// when nothing matches. outSize must be at least 1, because the terminator is written first.
const char *InfoValueForKey(const char *buffer, const char *key, char *out, size_t outSize) {
    out[0] = '\0';
    if (buffer == nullptr || key == nullptr)
        return out;
    const char *p = buffer;
    while (*p == '\\') {
        ++p;
        const char *keyStart = p;
        while (*p != '\0' && *p != '\\')
            ++p;
        size_t keyLength = static_cast<size_t>(p - keyStart);
        // A key with no value after it ends the search.
        if (*p != '\\')
            return out;
        ++p;
        const char *valueStart = p;
        while (*p != '\0' && *p != '\\')
            ++p;
        // The length is compared first, so that a key which is only the beginning of a longer one
        // does not match.
        if (keyLength == std::strlen(key) && std::strncmp(keyStart, key, keyLength) == 0) {
            size_t valueLength = static_cast<size_t>(p - valueStart);
            if (valueLength >= outSize)
                valueLength = outSize - 1;
            std::memcpy(out, valueStart, valueLength);
            out[valueLength] = '\0';
            return out;
        }
    }
    return out;
}

// Setting a to 3 in \a\1\b\2 gives \b\2\a\3: the changed key moves to the end, and any duplicates
// of it disappear. The buffer is written only in the last step, so key and value may point into
// it.
void InfoSetValueForKey(char *buffer, size_t size, const char *key, const char *value) {
    // Rebuild the buffer without the key, then append the new pair when there is room.
    std::string rebuilt;
    const char *p = buffer;
    while (*p == '\\') {
        ++p;
        const char *keyStart = p;
        while (*p != '\0' && *p != '\\')
            ++p;
        std::string thisKey(keyStart, static_cast<size_t>(p - keyStart));
        if (*p != '\\')
            break;
        ++p;
        const char *valueStart = p;
        while (*p != '\0' && *p != '\\')
            ++p;
        std::string thisValue(valueStart, static_cast<size_t>(p - valueStart));
        if (thisKey != key)
            rebuilt += "\\" + thisKey + "\\" + thisValue;
    }
    // A backslash inside the value would be read as the start of another key, so it is removed, as
    // are double quotes.
    std::string cleanValue;
    for (const char *v = value; *v != '\0'; ++v)
        if (*v != '\\' && *v != '"')
            cleanValue += *v;
    // An empty value, or one emptied by the cleaning, removes the key.
    if (!cleanValue.empty()) {
        std::string pair = std::string("\\") + key + "\\" + cleanValue;
        // The strict comparison leaves room for the terminator. If the pair does not fit, the old
        // value is gone as well, because the rebuilt text already lacks it.
        if (rebuilt.size() + pair.size() < size)
            rebuilt += pair;
    }
    std::snprintf(buffer, size, "%s", rebuilt.c_str());
}

// The reverse of EngSzFromIndex: it gives the distance from pStringBase, which must fit in a
// string_t.
string_t StringOffset(const ServerState &s, const char *text) {
    return static_cast<string_t>(reinterpret_cast<uintptr_t>(text) -
                                 reinterpret_cast<uintptr_t>(s.globals.pStringBase));
}

string_t AllocPoolString(ServerState &s, const char *text) {
    // The terminator is counted. With 1 byte used, "abc" takes 4 bytes, the call returns offset 1
    // and 5 bytes are then in use.
    size_t length = std::strlen(text) + 1;
    size_t used = s.stringPoolUsed;
    // The pool is not enlarged, because that could move it and break pStringBase and the pointers
    // already handed out. The returned 0 reads as the empty string.
    if (used + length > s.stringPool.size()) {
        HostError(s, "string pool full");
        return 0;
    }
    std::memcpy(&s.stringPool[used], text, length);
    s.stringPoolUsed += length;
    return static_cast<string_t>(used);
}

// SV_SpawnServer frees every string of the map before it loads the next one. The pool does not
// move, so pStringBase stays; what is left of the old texts reads as empty strings.
void ResetStringPool(ServerState &s) {
    // Only the used part needs clearing, and it must happen before stringPoolUsed is reset, since
    // that count gives the length.
    std::memset(s.stringPool.data(), 0, s.stringPoolUsed);
    s.stringPoolUsed = 1; // offset 0 is the empty string
}

// Players occupy edicts 1 to maxClients, so the index is also the slot. 0 means "not a player" and
// covers null, foreign pointers and the first edict; callers test for it before they index
// s.clients.
int SlotOfEdict(const ServerState &s, const edict_t *entity) {
    if (!InsideEdicts(s, entity))
        return 0;
    int index = static_cast<int>(entity - s.edicts);
    return index >= 1 && index <= s.maxClients ? index : 0;
}

void BuildEngineTable(ServerState &s) {
    enginefuncs_t &t = s.engineTable;
    // Must come before the assignments below, which replace the reporting stubs one by one; run
    // afterwards, it would overwrite them.
    FillUnprovided(reinterpret_cast<void **>(&t), std::make_index_sequence<kEngineFunctionCount>());
    // Slots declared as void * need this cast, so the compiler does not check the handler's
    // signature against the caller's. Those assigned without a cast are checked.
    t.pfnPrecacheModel = reinterpret_cast<void *>(&EngPrecache);
    t.pfnPrecacheSound = reinterpret_cast<void *>(&EngPrecache);
    t.pfnServerCommand = &EngServerCommand;
    t.pfnServerExecute = reinterpret_cast<void *>(&EngServerExecute);
    t.pfnCVarRegister = &EngCVarRegister;
    t.pfnCVarGetFloat = &EngCVarGetFloat;
    t.pfnCVarGetString = &EngCVarGetString;
    t.pfnCVarSetFloat = reinterpret_cast<void *>(&EngCVarSetFloat);
    t.pfnCVarSetString = reinterpret_cast<void *>(&EngCVarSetString);
    t.pfnAlertMessage = &EngAlertMessage;
    t.pfnSzFromIndex = reinterpret_cast<void *>(&EngSzFromIndex);
    t.pfnAllocString = reinterpret_cast<void *>(&EngAllocString);
    t.pfnGetVarsOfEnt = reinterpret_cast<void *>(&EngGetVarsOfEnt);
    t.pfnPEntityOfEntOffset = reinterpret_cast<void *>(&EngPEntityOfEntOffset);
    t.pfnEntOffsetOfPEntity = reinterpret_cast<void *>(&EngEntOffsetOfPEntity);
    t.pfnIndexOfEdict = reinterpret_cast<void *>(&EngIndexOfEdict);
    t.pfnPEntityOfEntIndex = &EngPEntityOfEntIndex;
    t.pfnFindEntityByVars = reinterpret_cast<void *>(&EngFindEntityByVars);
    t.pfnServerPrint = &EngServerPrint;
    t.pfnCmd_Args = reinterpret_cast<void *>(&EngCmdArgs);
    t.pfnCmd_Argv = &EngCmdArgv;
    t.pfnCmd_Argc = &EngCmdArgc;
    t.pfnRandomLong = reinterpret_cast<void *>(&EngRandomLong);
    t.pfnRandomFloat = reinterpret_cast<void *>(&EngRandomFloat);
    t.pfnTime = reinterpret_cast<void *>(&EngTime);
    t.pfnGetGameDir = reinterpret_cast<void *>(&EngGetGameDir);
    // Shares its handler with pfnCVarRegister, so both entries follow the same duplicate rule.
    t.pfnCvar_RegisterVariable = reinterpret_cast<void *>(&EngCVarRegister);
    t.pfnSetClientMaxspeed = reinterpret_cast<void *>(&EngSetClientMaxspeed);
    t.pfnNumberOfEntities = reinterpret_cast<void *>(&EngNumberOfEntities);
    t.pfnGetInfoKeyBuffer = reinterpret_cast<void *>(&EngGetInfoKeyBuffer);
    t.pfnInfoKeyValue = &EngInfoKeyValue;
    t.pfnSetKeyValue = reinterpret_cast<void *>(&EngSetKeyValue);
    t.pfnSetClientKeyValue = &EngSetClientKeyValue;
    t.pfnGetPlayerUserId = &EngGetPlayerUserId;
    t.pfnIsDedicatedServer = reinterpret_cast<void *>(&EngIsDedicatedServer);
    t.pfnCVarGetPointer = &EngCVarGetPointer;
    t.pfnGetCurrentPlayer = reinterpret_cast<void *>(&EngGetCurrentPlayer);
    t.pfnGetPlayerStats = &EngGetPlayerStats;
    t.pfnAddServerCommand = &EngAddServerCommand;
    t.pfnGetPlayerAuthId = &EngGetPlayerAuthId;
    t.pfnRunPlayerMove = reinterpret_cast<void *>(&EngineRunPlayerMove);
    t.pfnEngCheckParm = reinterpret_cast<void *>(&EngCheckParm);

    // These go into the same map as plugin commands, so a plugin that later adds one of these
    // names is refused.
    RegisterEngineCommand(s, "kick", &CommandKick);
    RegisterEngineCommand(s, "echo", &CommandEcho);
    RegisterEngineCommand(s, "banid", &CommandBanId);
    RegisterEngineCommand(s, "addip", &CommandAddIp);
}

} // namespace sim
