#pragma once

#include <cstdint>

// The calls an interface fuzzer's input chooses, one byte per step (modulo kStepCount); the
// bytes after it are that call's arguments. The seed corpus writes its call sequences with
// these.
enum InterfaceStep : std::uint8_t {
    kStepStartup,
    kStepShutdown,
    kStepLoadFile,
    kStepLoadBytes,
    kStepCreate,
    kStepDelete,
    kStepConvertOne,
    kStepConvertMany,
    kStepSetMode,
    kStepQuery,
    kStepSetSettings,
    kStepSetPureBlack,
    kStepReserved,
    kStepEnumerate,
    kStepCount,
};
