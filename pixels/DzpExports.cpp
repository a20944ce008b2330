// The exported functions: arguments checked, and no exception past this file.
#include "PixelPlan.h"
#include "dezirir-pixels.h"

#include <memory>
#include <new>

// Puts a C interface over PixelPlan. A caller gets a DzpPlan from one of the two create functions,
// hands it to DzpSetRunner and DzpConvert, and ends it with DzpDeletePlan. Required pointers are
// checked before use, and creation and conversion run inside Guarded, which turns exceptions into
// status codes.
struct DzpPlan {
    std::unique_ptr<PixelPlan> plan;
};

namespace {

// bad_alloc needs its own handler ahead of the catch-all, or running out of memory would be
// reported as an internal error.
template <class Call> DzpStatus Guarded(Call&& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return DZP_E_NO_MEMORY;
    } catch (...) {
        return DZP_E_INTERNAL;
    }
}

} // namespace

extern "C" {

DZP_API uint32_t DzpGetVersion(void) {
    return DZP_VERSION;
}

DZP_API const char* DzpStatusText(DzpStatus status) {
    switch (status) {
    case DZP_OK:
        return "success";
    case DZP_E_INVALID_ARGUMENT:
        return "an argument, layout or route the engine does not take";
    case DZP_E_NO_MEMORY:
        return "out of memory";
    case DZP_E_REFUSED:
        return "the library refused a conversion";
    case DZP_E_INTERNAL:
        return "an internal error";
    default:
        return "an unknown status";
    }
}

DZP_API DzpStatus DzpCreatePlan(const DzpRoute* route, DzpPlan** plan) {
    return DzpCreateInkPlan(route, nullptr, plan);
}

DZP_API DzpStatus DzpCreateInkPlan(const DzpRoute* route, const double warningInks[4],
                                   DzpPlan** plan) {
    if (plan == nullptr) return DZP_E_INVALID_ARGUMENT;
    *plan = nullptr;
    // The caller's handle is already null here, so a failure from this point on leaves no stale
    // pointer in it.
    if (route == nullptr) return DZP_E_INVALID_ARGUMENT;
    return Guarded([&] {
        std::unique_ptr<DzpPlan> made(new (std::nothrow) DzpPlan);
        if (!made) return DZP_E_NO_MEMORY;
        const DzpStatus status = PixelPlan::Create(*route, made->plan, warningInks);
        // Ownership passes to the caller only on success; otherwise made frees the wrapper on
        // return.
        if (status == DZP_OK) *plan = made.release();
        return status;
    });
}

DZP_API void DzpDeletePlan(DzpPlan* plan) {
    delete plan; // joins the plan's threads; nothing in it throws
}

DZP_API DzpStatus DzpConvert(DzpPlan* plan, const DzpImage* in, const DzpImage* out,
                             int32_t threads, DzpResult* result) {
    // A thread count of 0 passes, and result goes on unchecked, even when null.
    if (plan == nullptr || in == nullptr || out == nullptr || threads < 0)
        return DZP_E_INVALID_ARGUMENT;
    return Guarded([&] { return plan->plan->Convert(*in, *out, threads, result); });
}

DZP_API DzpStatus DzpSetRunner(DzpPlan* plan, const DzpRunner* runner) {
    // A null runner is accepted and passed on; one without a run function is refused before the
    // plan changes.
    if (plan == nullptr || (runner != nullptr && runner->run == nullptr))
        return DZP_E_INVALID_ARGUMENT;
    plan->plan->SetRunner(runner);
    return DZP_OK;
}

} // extern "C"
