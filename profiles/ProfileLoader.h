#pragma once

#include "dezirir.h"
#include "profiles/CFileStream.h"
#include "profiles/ProfileContainer.h"

#include <cstdint>

// The one way a profile of any kind is loaded. Kind gives:
//   Model                       the model type;
//   kVersion                    the container version of the kind;
//   Parse                       the kind's TagPass<Model>;
//   PutBuiltIn(builtIn, dest)   what a null path puts in place, from a newly built model;
//   Take(loaded, dest)          how a fully read model reaches the destination.
// The file is read into a model of its own, so the destination changes only when the whole
// file was read.
template <class Kind>
CmsStatus LoadProfileFile(const CmsChar16* path, typename Kind::Model& destination) {
    CFileStream stream;
    typename Kind::Model loaded;
    if (path == nullptr) {
        Kind::PutBuiltIn(loaded, destination);
        return CMS_OK;
    }
    if (stream.OpenRead(path) == 0) return CMS_E_OPEN_FAILED;
    const CmsStatus status = ReadContainer(stream, Kind::kVersion, Kind::Parse, loaded);
    stream.Close();
    if (status == CMS_OK) Kind::Take(loaded, destination);
    return status;
}
