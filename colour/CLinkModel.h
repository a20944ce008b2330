#pragma once

#include "colour/CDeviceModel.h"

#include <array>
#include <cstdint>
#include <memory>

// A direct RGB-to-RGB mapping: eight packed corner colours of the unit cube, with the
// descriptive fields every profile carries.
class CLinkModel : public CDeviceModel {
public:
    static constexpr std::int32_t kDefaultUserValue = 0x10000;

    std::int32_t count = 0;
    // Null exactly when count is 0.
    std::unique_ptr<std::uint32_t[]> entries;
    std::int32_t userValue = kDefaultUserValue;
    std::array<std::uint32_t, 2> timestamp{};
    std::array<std::uint8_t, 32> text1{};
    std::array<std::uint8_t, 32> text2{};

    CLinkModel() = default;
    CLinkModel(const CLinkModel&) = delete;
    CLinkModel& operator=(const CLinkModel&) = delete;

    std::int32_t Probe(std::int32_t) override { return 0; }
    // Frees the entries and restores the user value; stamp and texts stay.
    virtual void Reset();

    void ClearEntries();
    // Copies nothing at all from a model without entries. Otherwise the destination gets a copy
    // of the entries (none if that allocation fails) and the descriptive fields.
    void CopyTo(CLinkModel& destination) const;
    // Replaces the entries with a fresh array of n; false when it cannot be allocated.
    bool AllocateEntries(std::int32_t n);
};
