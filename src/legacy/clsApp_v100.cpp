#include "kalo/clsApp_v100.h"

#include "kalo/Version.h"
#include "support/AppInformation.h"
#include "support/Trap.h"

namespace kalo {

namespace {

// The settings a component runtime holds for an in-process library that sets none of its own.
constexpr std::int32_t kDefaultLogMode = 0;                   // log automatically
constexpr std::int32_t kDefaultRequestPendingTimeout = 5000;  // ms
constexpr std::int32_t kDefaultServerBusyTimeout = 10000;     // ms
constexpr std::int16_t kStartedAsComponent = 1;               // 0 would be stand-alone

}  // namespace

std::string clsApp_v100::Comments() const {
    return detail::trap("clsApp_v100: Property Get Comments",
                        [&]() -> std::string { return version::comments; });
}

std::string clsApp_v100::CompanyName() const {
    return detail::trap("clsApp_v100: Property Get CompanyName",
                        [&]() -> std::string { return version::companyName; });
}

std::string clsApp_v100::EXEName() const {
    return detail::trap("clsApp_v100: Property Get EXEName", [&]() -> std::string {
        return detail::fileNameWithoutExtension(detail::libraryModule().file);
    });
}

std::string clsApp_v100::FileDescription() const {
    return detail::trap("clsApp_v100: Property Get FileDescription",
                        [&]() -> std::string { return version::fileDescription; });
}

std::string clsApp_v100::HelpFile() const {
    return detail::trap("clsApp_v100: Property Get HelpFile",
                        [&]() -> std::string { return std::string(); });
}

std::intptr_t clsApp_v100::hInstance() const {
    return detail::trap("clsApp_v100: Property Get hInstance",
                        [&]() -> std::intptr_t { return detail::libraryModule().base; });
}

std::string clsApp_v100::LegalCopyright() const {
    return detail::trap("clsApp_v100: Property Get LegalCopyright",
                        [&]() -> std::string { return version::legalCopyright; });
}

std::string clsApp_v100::LegalTrademarks() const {
    return detail::trap("clsApp_v100: Property Get LegalTrademarks",
                        [&]() -> std::string { return version::legalTrademarks; });
}

std::int32_t clsApp_v100::LogMode() const {
    return detail::trap("clsApp_v100: Property Get LogMode",
                        [&]() -> std::int32_t { return kDefaultLogMode; });
}

std::string clsApp_v100::LogPath() const {
    return detail::trap("clsApp_v100: Property Get LogPath",
                        [&]() -> std::string { return std::string(); });
}

std::int16_t clsApp_v100::Major() const {
    return detail::trap("clsApp_v100: Property Get Major",
                        [&]() -> std::int16_t { return version::componentMajor; });
}

std::int16_t clsApp_v100::Minor() const {
    return detail::trap("clsApp_v100: Property Get Minor",
                        [&]() -> std::int16_t { return version::componentMinor; });
}

std::int16_t clsApp_v100::Revision() const {
    return detail::trap("clsApp_v100: Property Get Revision",
                        [&]() -> std::int16_t { return version::componentRevision; });
}

bool clsApp_v100::NonModalAllowed() const {
    return detail::trap("clsApp_v100: Property Get NonModalAllowed",
                        [&]() -> bool { return true; });
}

std::string clsApp_v100::OleRequestPendingMsgText() const {
    return detail::trap("clsApp_v100: Property Get OleRequestPendingMsgText",
                        [&]() -> std::string { return std::string(); });
}

std::string clsApp_v100::OleRequestPendingMsgTitle() const {
    return detail::trap("clsApp_v100: Property Get OleRequestPendingMsgTitle",
                        [&]() -> std::string { return std::string(); });
}

std::int32_t clsApp_v100::OleRequestPendingTimeout() const {
    return detail::trap("clsApp_v100: Property Get OleRequestPendingTimeout",
                        [&]() -> std::int32_t { return kDefaultRequestPendingTimeout; });
}

std::string clsApp_v100::OleServerBusyMsgText() const {
    return detail::trap("clsApp_v100: Property Get OleServerBusyMsgText",
                        [&]() -> std::string { return std::string(); });
}

std::string clsApp_v100::OleServerBusyMsgTitle() const {
    return detail::trap("clsApp_v100: Property Get OleServerBusyMsgTitle",
                        [&]() -> std::string { return std::string(); });
}

bool clsApp_v100::OleServerBusyRaiseError() const {
    return detail::trap("clsApp_v100: Property Get OleServerBusyRaiseError",
                        [&]() -> bool { return false; });
}

std::int32_t clsApp_v100::OleServerBusyTimeout() const {
    return detail::trap("clsApp_v100: Property Get OleServerBusyTimeout",
                        [&]() -> std::int32_t { return kDefaultServerBusyTimeout; });
}

std::string clsApp_v100::Path() const {
    return detail::trap("clsApp_v100: Property Get Path", [&]() -> std::string {
        return detail::folderOf(detail::libraryModule().file);
    });
}

bool clsApp_v100::PrevInstance() const {
    return detail::trap("clsApp_v100: Property Get PrevInstance", [&]() -> bool { return false; });
}

std::string clsApp_v100::ProductName() const {
    return detail::trap("clsApp_v100: Property Get ProductName",
                        [&]() -> std::string { return version::productName; });
}

bool clsApp_v100::RetainedProject() const {
    return detail::trap("clsApp_v100: Property Get RetainedProject",
                        [&]() -> bool { return false; });
}

std::int16_t clsApp_v100::StartMode() const {
    return detail::trap("clsApp_v100: Property Get StartMode",
                        [&]() -> std::int16_t { return kStartedAsComponent; });
}

bool clsApp_v100::TaskVisible() const {
    return detail::trap("clsApp_v100: Property Get TaskVisible", [&]() -> bool { return true; });
}

std::int32_t clsApp_v100::ThreadID() const {
    return detail::trap("clsApp_v100: Property Get ThreadID",
                        [&]() -> std::int32_t { return detail::callingThreadId(); });
}

std::string clsApp_v100::Title() const {
    return detail::trap("clsApp_v100: Property Get Title",
                        [&]() -> std::string { return version::title; });
}

bool clsApp_v100::UnattendedApp() const {
    return detail::trap("clsApp_v100: Property Get UnattendedApp", [&]() -> bool { return false; });
}

}  // namespace kalo
