#pragma once

#include "dezirir.h"
#include "fuzz/ByteReader.h"
#include "fuzz/ProfileOracle.h"
#include "fuzz/TransformChecks.h"

#include <cstdint>
#include <span>
#include <vector>

// Drives the exported functions from a fuzzer's input, one call per step, and checks each
// result against what a host relies on: handles count up per engine and are never given out
// twice, unknown handles give 0 and touch nothing, loads give the status their file calls for
// and change only their own model, every query fills only its record.
class InterfaceSession {
public:
    explicit InterfaceSession(std::span<const std::uint8_t> bytes);
    // Runs every step of the input, then shuts down whatever engine is left.
    void Run();

private:
    struct Live {
        std::int32_t handle;
        TransformExpectation expectation;
    };

    void Startup();
    void Shutdown();
    void LoadFile();
    void LoadInputBytes();
    void Create();
    void Delete();
    void ConvertOne();
    void ConvertMany();
    void SetMode();
    void Query();
    void QueryStages(std::int32_t kind);
    void QueryDisplay();
    void QuerySave();
    void QueryScreens();
    void SetSettings();
    void SetPureBlack();
    void Reserved();
    void Enumerate();

    void Load(std::int32_t kind, const CmsChar16* path, const std::vector<std::uint8_t>* bytes);
    std::int32_t ChooseHandle();
    std::int32_t ChooseDirection();
    ColorRecord ChooseColour();
    const Live* FindLive(std::int32_t handle) const;
    void Forget(std::int32_t handle);

    ByteReader input_;
    bool engine_ = false;
    std::int32_t lastHandle_ = 1;
    std::vector<Live> live_;
    // Handles of this engine that were deleted.
    std::vector<std::int32_t> gone_;
    // The engine's models as far as the calls so far determine them.
    DisplaySettings display_{};
    PrinterPrediction printer_;
    std::vector<std::uint32_t> linkCube_;
    bool pureBlack_ = false;
};
