#pragma once

// Little CMS objects owned the C++ way, and a context that keeps the library's error messages so
// that a refusal can say why.

#include <lcms2.h>

#include <memory>
#include <string>

namespace kpf::lcms {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
struct PipelineDeleter {
    void operator()(cmsPipeline* pipeline) const { cmsPipelineFree(pipeline); }
};
struct ToneCurveDeleter {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
struct MluDeleter {
    void operator()(cmsMLU* mlu) const { cmsMLUfree(mlu); }
};
struct DictDeleter {
    void operator()(void* dict) const { cmsDictFree(dict); }
};

using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;
using Pipeline = std::unique_ptr<cmsPipeline, PipelineDeleter>;
using ToneCurve = std::unique_ptr<cmsToneCurve, ToneCurveDeleter>;
using Mlu = std::unique_ptr<cmsMLU, MluDeleter>;
using Dict = std::unique_ptr<void, DictDeleter>;

// A context of its own for one import or export: its error handler keeps the last message.
class Context {
public:
    Context() : context_(cmsCreateContext(nullptr, this)) {
        if (context_ != nullptr) cmsSetLogErrorHandlerTHR(context_, &Context::Log);
    }
    ~Context() {
        if (context_ != nullptr) cmsDeleteContext(context_);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    cmsContext get() const { return context_; }
    // The last message Little CMS gave, or "" when it gave none.
    const std::string& lastError() const { return lastError_; }

private:
    static void Log(cmsContext context, cmsUInt32Number, const char* text) {
        auto* self = static_cast<Context*>(cmsGetContextUserData(context));
        if (self != nullptr && text != nullptr) self->lastError_ = text;
    }
    cmsContext context_;
    std::string lastError_;
};

} // namespace kpf::lcms
