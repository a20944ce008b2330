// Placeholders until the profile readers land: every file is unreadable.
#include "profiles/DisplayProfile.h"
#include "profiles/LinkProfile.h"
#include "profiles/PrinterProfile.h"
#include "profiles/ProfileEnumeration.h"

// A null path puts a newly built model in place and needs no file; a path that is given leaves the
// destination as it was.
CmsStatus LoadDisplayProfile(const CmsChar16* path, CDisplayModel& destination) {
    if (path == nullptr) {
        destination = CDisplayModel();
        return CMS_OK;
    }
    return CMS_E_OPEN_FAILED;
}
CmsStatus SaveDisplayProfile(const CDisplayModel&, const CmsChar16* path) {
    // A null path gets its own status, so the caller can tell it from a file that could not be
    // created.
    return path == nullptr ? CMS_E_NO_PATH : CMS_E_CREATE_FAILED;
}
CmsStatus LoadPrinterProfile(const CmsChar16*, CPrinterModel&) { return CMS_E_OPEN_FAILED; }
CmsStatus LoadLinkProfile(const CmsChar16*, CLinkModel&) { return CMS_E_OPEN_FAILED; }
std::int32_t EnumProfileFiles(const CmsChar16*, CmsProfileCallback, std::int32_t, std::int32_t) {
    return 0;
}
