#pragma once

// Little CMS objects owned the C++ way, and a context that keeps the library's error messages so
// that a refusal can say why.

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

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

// Little CMS sizes some tags' storage from the counts they declare before it reads them: no
// block above this is handed out, so that memory follows the file (the largest table kpf
// writes, or a profile's largest lookup table, is a few megabytes).
inline constexpr cmsUInt32Number kMaxBlock = cmsUInt32Number{32} << 20;

inline void* BoundedMalloc(cmsContext, cmsUInt32Number size) {
    return size <= kMaxBlock ? std::malloc(size) : nullptr;
}
inline void BoundedFree(cmsContext, void* block) {
    std::free(block);
}
inline void* BoundedRealloc(cmsContext, void* block, cmsUInt32Number size) {
    return size <= kMaxBlock ? std::realloc(block, size) : nullptr;
}
inline cmsPluginMemHandler kBoundedMemory = {
    {cmsPluginMagicNumber, LCMS_VERSION, cmsPluginMemHandlerSig, nullptr},
    BoundedMalloc,
    BoundedFree,
    BoundedRealloc,
    nullptr,
    nullptr,
    nullptr};

// A context of its own for one import or export, whose blocks are at most kMaxBlock: its error
// handler keeps the last message.
class Context {
public:
    Context() : context_(cmsCreateContext(&kBoundedMemory, this)) {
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
        if (self == nullptr || text == nullptr) return;
        // Some messages open with ": " or end in a line break.
        std::string_view message(text);
        while (!message.empty() && (message.front() == ':' || message.front() == ' '))
            message.remove_prefix(1);
        while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back())))
            message.remove_suffix(1);
        self->lastError_ = message;
    }
    cmsContext context_;
    std::string lastError_;
};

} // namespace kpf::lcms
