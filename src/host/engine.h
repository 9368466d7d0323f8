// The engine's server interface as the game library and its plugins see it:
// the engine function table, global variables, entity variables, edicts and cvars.
// Our own declarations of the 32-bit layout; only what the plugin and the simulated
// server use is typed, every other slot is a named untyped pointer.
#pragma once

#include "host/abi.h"

using string_t = uint32_t; // offset from globalvars_t::pStringBase

// Three packed floats with no padding. The gap counts in entvars_t rely on the 12 bytes: origin
// starts at 8 and ends at 20, and 12 skipped bytes then put velocity at 32.
struct Vector3 {
    float x;
    float y;
    float z;
};
static_assert(sizeof(Vector3) == 12, "vec3 is three floats");

// Declared ahead because the two records refer to each other: entvars_t holds a pointer to its
// edict, while edict_t embeds a whole entvars_t and so has to be defined after it.
struct edict_t;

// One console variable, held both as text and as a number. These are plain fields, so assigning
// one does not update the other; a direct write to a single field leaves the two disagreeing.
struct cvar_t {
    const char *name;
    const char *string;
    int flags;
    float value;
    cvar_t *next;
};
static_assert(offsetof(cvar_t, name) == 0, "cvar_t layout");
static_assert(offsetof(cvar_t, string) == 4, "cvar_t layout");
static_assert(offsetof(cvar_t, flags) == 8, "cvar_t layout");
static_assert(offsetof(cvar_t, value) == 12, "cvar_t layout");
static_assert(offsetof(cvar_t, next) == 16, "cvar_t layout");
static_assert(sizeof(cvar_t) == 20, "cvar_t size");

// A bit for cvar_t::flags, to be combined with other flags by OR and tested with AND, not compared
// for equality.
constexpr int FCVAR_SERVER = 4;

// Engine-owned and reached through the borrowed engineGlobals pointer, so values are read live and
// can change between calls.
struct globalvars_t {
    float time;
    float frametime;
    float force_retouch;
    // Not a pointer: the text is at pStringBase plus this value, as LogChangelevel computes it.
    // The 32-bit sum may wrap, so a large offset can reach text that lies below the base.
    string_t mapname;
    string_t startspot;
    // Byte arrays stand in for fields that are not read. The five 4-byte fields above end at 20,
    // and 20 + 124 = 144 is where maxClients must be.
    uint8_t skippedToMaxClients[124];
    int maxClients;
    int maxEntities;
    const char *pStringBase;
    void *pSaveData;
    uint8_t skippedToEnd[12];
};
static_assert(offsetof(globalvars_t, time) == 0, "globalvars_t layout");
static_assert(offsetof(globalvars_t, mapname) == 12, "globalvars_t layout");
static_assert(offsetof(globalvars_t, maxClients) == 144, "globalvars_t layout");
static_assert(offsetof(globalvars_t, pStringBase) == 152, "globalvars_t layout");
static_assert(sizeof(globalvars_t) == 172, "globalvars_t size");

// The variables of one entity, embedded in its edict. Each gap is sized from the end of the field
// before it, so giving a skipped field a name means shrinking its gap by the same number of bytes;
// the asserts below catch a slip.
struct entvars_t {
    string_t classname;
    string_t globalname;
    Vector3 origin;
    uint8_t skippedToVelocity[12];
    Vector3 velocity;
    // velocity ends at 44, and 44 + 308 = 352, the offset of health.
    uint8_t skippedToHealth[308];
    float health;
    uint8_t skippedToDeadflag[12];
    int deadflag;
    uint8_t skippedToButton[12];
    int button;
    uint8_t skippedToFlags[32];
    int flags;
    uint8_t skippedToNetname[40];
    string_t netname;
    uint8_t skippedToContainingEntity[52];
    // The way back from the variables to the edict that embeds them, for code that was handed only
    // an entvars_t.
    edict_t *pContainingEntity;
    uint8_t skippedToOldbuttons[48];
    int oldbuttons;
    uint8_t skippedToEnd[100];
};
static_assert(offsetof(entvars_t, origin) == 8, "entvars_t layout");
static_assert(offsetof(entvars_t, velocity) == 32, "entvars_t layout");
static_assert(offsetof(entvars_t, health) == 352, "entvars_t layout");
static_assert(offsetof(entvars_t, deadflag) == 368, "entvars_t layout");
static_assert(offsetof(entvars_t, button) == 384, "entvars_t layout");
static_assert(offsetof(entvars_t, flags) == 420, "entvars_t layout");
static_assert(offsetof(entvars_t, netname) == 464, "entvars_t layout");
static_assert(offsetof(entvars_t, pContainingEntity) == 520, "entvars_t layout");
static_assert(offsetof(entvars_t, oldbuttons) == 572, "entvars_t layout");
static_assert(sizeof(entvars_t) == 676, "entvars_t size");

// The DEAD_ constants are successive values of deadflag, to be compared for equality. The FL_
// constants are single bits of entvars_t::flags, to be tested with AND, since one entity can carry
// several at once.
constexpr int DEAD_NO = 0;
constexpr int DEAD_DYING = 1;
constexpr int DEAD_DEAD = 2;
constexpr int FL_CLIENT = 8;
constexpr int FL_FAKECLIENT = 8192;
constexpr int FL_PROXY = 1 << 20; // an HLTV proxy; the game's spawn keeps only this flag

// One slot of the engine's entity array. The fields before v take 128 bytes: six 4-byte fields
// (24), 48 shorts (96), then freetime and pvPrivateData (8). Adding the 676 bytes of v gives the
// 804-byte stride.
struct edict_t {
    // Nonzero while the slot is unused; its other fields then describe no live entity.
    int free;
    int serialnumber;
    void *areaPrevious;
    void *areaNext;
    int headnode;
    int num_leafs;
    short leafnums[48];
    float freetime;
    void *pvPrivateData;
    entvars_t v;
};
static_assert(offsetof(edict_t, v) == 128, "entity variables begin 128 bytes into an edict");
static_assert(sizeof(edict_t) == 804, "the engine's edict stride is 804 bytes");

// A signed int on purpose of the division in EntityIndexOf: dividing by an unsigned sizeof would
// turn a negative distance into a huge index. An edict 2412 bytes past the world gives 2412 / 804
// = 3.
constexpr int kEdictSize = 804;

// enginefuncs_t: the 158 entries that Metamod 5:13 hands to a plugin.
struct enginefuncs_t {

    // Entries are found by position alone, so their order is the contract. Each takes 4 bytes,
    // whether typed or void *, and a slot can therefore be given a real signature without moving
    // its neighbours.
    void *pfnPrecacheModel;
    void *pfnPrecacheSound;
    void *pfnSetModel;
    void *pfnModelIndex;
    void *pfnModelFrames;
    void *pfnSetSize;
    void *pfnChangeLevel;
    void *pfnGetSpawnParms;
    void *pfnSaveSpawnParms;
    void *pfnVecToYaw;
    void *pfnVecToAngles;
    void *pfnMoveToOrigin;
    void *pfnChangeYaw;
    void *pfnChangePitch;
    void *pfnFindEntityByString;
    void *pfnGetEntityIllum;
    void *pfnFindEntityInSphere;
    void *pfnFindClientInPVS;
    void *pfnEntitiesInPVS;
    void *pfnMakeVectors;
    void *pfnAngleVectors;
    void *pfnCreateEntity;
    void *pfnRemoveEntity;
    void *pfnCreateNamedEntity;
    void *pfnMakeStatic;
    void *pfnEntIsOnFloor;
    void *pfnDropToFloor;
    void *pfnWalkMove;
    void *pfnSetOrigin;
    void *pfnEmitSound;
    void *pfnEmitAmbientSound;
    void *pfnTraceLine;
    void *pfnTraceToss;
    void *pfnTraceMonsterHull;
    void *pfnTraceHull;
    void *pfnTraceModel;
    void *pfnTraceTexture;
    void *pfnTraceSphere;
    void *pfnGetAimVector;
    // The trailing numbers count slots from 0, so the byte offset is four times the number: 39 * 4
    // = 156, as asserted below. The text joins the engine's command buffer and needs its own line
    // feed to end the command.
    void (*pfnServerCommand)(const char *command); // 39
    void *pfnServerExecute;
    void *pfnClientCommand;
    void *pfnParticleEffect;
    void *pfnLightStyle;
    void *pfnDecalIndex;
    void *pfnPointContents;
    void *pfnMessageBegin;
    void *pfnMessageEnd;
    void *pfnWriteByte;
    void *pfnWriteChar;
    void *pfnWriteShort;
    void *pfnWriteLong;
    void *pfnWriteAngle;
    void *pfnWriteCoord;
    void *pfnWriteString;
    void *pfnWriteEntity;
    void (*pfnCVarRegister)(cvar_t *variable);         // 56
    float (*pfnCVarGetFloat)(const char *name);        // 57
    const char *(*pfnCVarGetString)(const char *name); // 58
    void *pfnCVarSetFloat;
    void *pfnCVarSetString;
    void (*pfnAlertMessage)(int alertType, const char *format, ...); // 61
    void *pfnEngineFprintf;
    void *pfnPvAllocEntPrivateData;
    void *pfnPvEntPrivateData;
    void *pfnFreeEntPrivateData;
    void *pfnSzFromIndex;
    void *pfnAllocString;
    void *pfnGetVarsOfEnt;
    void *pfnPEntityOfEntOffset;
    void *pfnEntOffsetOfPEntity;
    void *pfnIndexOfEdict;
    // Goes from index to edict; EntityIndexOf does the reverse by pointer arithmetic, without an
    // engine call.
    edict_t *(*pfnPEntityOfEntIndex)(int index); // 72
    void *pfnFindEntityByVars;
    void *pfnGetModelPtr;
    void *pfnRegUserMsg;
    void *pfnAnimationAutomove;
    void *pfnGetBonePosition;
    void *pfnFunctionFromName;
    void *pfnNameForFunction;
    void *pfnClientPrintf;
    // Takes finished text, not a format. ConsolePrint formats into its own buffer first, so a
    // percent sign in a player's name is printed as it stands.
    void (*pfnServerPrint)(const char *text); // 81
    void *pfnCmd_Args;
    // Argument 0 is the command's own name, and pfnCmd_Argc counts it, so the first real argument
    // is 1 and exists only when the count is at least 2.
    const char *(*pfnCmd_Argv)(int argument); // 83
    int (*pfnCmd_Argc)();                     // 84
    void *pfnGetAttachment;
    void *pfnCRC32_Init;
    void *pfnCRC32_ProcessBuffer;
    void *pfnCRC32_ProcessByte;
    void *pfnCRC32_Final;
    void *pfnRandomLong;
    void *pfnRandomFloat;
    void *pfnSetView;
    void *pfnTime;
    void *pfnCrosshairAngle;
    void *pfnLoadFileForMe;
    void *pfnFreeFile;
    void *pfnEndSection;
    void *pfnCompareFileTime;
    void *pfnGetGameDir;
    void *pfnCvar_RegisterVariable;
    void *pfnFadeClientVolume;
    void *pfnSetClientMaxspeed;
    void *pfnCreateFakeClient;
    void *pfnRunPlayerMove;
    void *pfnNumberOfEntities;
    void *pfnGetInfoKeyBuffer;
    // The returned text lies in a buffer the engine reuses; copy it before further lookups if it
    // has to last.
    char *(*pfnInfoKeyValue)(char *infoBuffer, const char *key); // 107
    void *pfnSetKeyValue;
    // Client indices here start at 1, as entity indices do, while playermove_t::player_index
    // starts at 0; add 1 when going from the movement record to this call.
    void (*pfnSetClientKeyValue)(int clientIndex, char *infoBuffer, const char *key, const char *value); // 109
    void *pfnIsMapValid;
    void *pfnStaticDecal;
    void *pfnPrecacheGeneric;
    int (*pfnGetPlayerUserId)(edict_t *player); // 113
    void *pfnBuildSoundMsg;
    void *pfnIsDedicatedServer;
    cvar_t *(*pfnCVarGetPointer)(const char *name); // 116: the engine's own record, kept while it runs
    void *pfnGetPlayerWONId;
    void *pfnInfo_RemoveKey;
    void *pfnGetPhysicsKeyValue;
    void *pfnSetPhysicsKeyValue;
    void *pfnGetPhysicsInfoString;
    void *pfnPrecacheEvent;
    void *pfnPlaybackEvent;
    void *pfnSetFatPVS;
    void *pfnSetFatPAS;
    void *pfnCheckVisibility;
    void *pfnDeltaSetField;
    void *pfnDeltaUnsetField;
    void *pfnDeltaAddEncoder;
    void *pfnGetCurrentPlayer;
    void *pfnCanSkipPlayer;
    void *pfnDeltaFindField;
    void *pfnDeltaSetFieldByIndex;
    void *pfnDeltaUnsetFieldByIndex;
    void *pfnSetGroupMask;
    void *pfnCreateInstancedBaseline;
    void *pfnCvar_DirectSet;
    void *pfnForceUnmodified;
    // Returns nothing; the results arrive through the two pointers, which must name real ints.
    void (*pfnGetPlayerStats)(const edict_t *player, int *ping, int *packetLoss); // 139
    // The handler gets no parameters and reads its command line through pfnCmd_Argc and
    // pfnCmd_Argv while it runs.
    void (*pfnAddServerCommand)(const char *name, void (*handler)());             // 140
    void *pfnVoice_GetClientListening;
    void *pfnVoice_SetClientListening;
    const char *(*pfnGetPlayerAuthId)(edict_t *player); // 143: "BOT" for every fake client
    void *pfnSequenceGet;
    void *pfnSequencePickSentence;
    void *pfnGetFileSize;
    void *pfnGetApproxWavePlayLen;
    void *pfnIsCareerMatch;
    void *pfnGetLocalizedStringLength;
    void *pfnRegisterTutorMessageShown;
    void *pfnGetTimesTutorMessageShown;
    void *pfnProcessTutorMessageDecayBuffer;
    void *pfnConstructTutorMessageDecayBuffer;
    void *pfnResetTutorMessageDecayData;
    void *pfnQueryClientCvarValue;
    void *pfnQueryClientCvarValue2;
    void *pfnEngCheckParm;
};
// Each typed entry is pinned to its byte offset. An entry added or dropped above one of them would
// otherwise compile and call a different engine function through the wrong signature.
static_assert(offsetof(enginefuncs_t, pfnServerCommand) == 156, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnCVarRegister) == 224, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnCVarGetFloat) == 228, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnCVarGetString) == 232, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnAlertMessage) == 244, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnPEntityOfEntIndex) == 288, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnServerPrint) == 324, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnCmd_Argv) == 332, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnCmd_Argc) == 336, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnInfoKeyValue) == 428, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnSetClientKeyValue) == 436, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnGetPlayerUserId) == 452, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnCVarGetPointer) == 464, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnGetPlayerStats) == 556, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnAddServerCommand) == 560, "engine table slot");
static_assert(offsetof(enginefuncs_t, pfnGetPlayerAuthId) == 572, "engine table slot");
// 158 entries of 4 bytes make 632, which also covers the untyped tail after the last pinned slot.
static_assert(sizeof(enginefuncs_t) == 632, "Metamod hands over 158 engine entries");
constexpr int kEngineFunctionCount = 158;
