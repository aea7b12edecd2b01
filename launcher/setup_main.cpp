// The program's entry and its last-chance handler.
#include "launcher/setup.h"

#include <new>

#include "platform/launcher_platform.h"
#include "platform/platform.h"

namespace setup {

std::string LastChanceText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const platform::RuntimeError& e) {
        return std::string(e.what()) + " (error " + std::to_string(e.Code()) + ").";
    } catch (const std::bad_alloc&) {
        return "Out of memory.";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error.";
    }
}

int SetupMain()
{
    platform::RestrictDllSearch();
    try {
        RunSetup();
    } catch (...) {
        platform::ShowErrorBox(LastChanceText(std::current_exception()).c_str(), "Application Error");
        return 1;
    }
    TargetFolder.clear();
    return 0;
}

}  // namespace setup
