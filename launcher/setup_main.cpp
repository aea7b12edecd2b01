// The program's entry and its last-chance handler.
#include "launcher/setup.h"

#include <new>

#include "platform/launcher_platform.h"
#include "platform/platform.h"
#include "unzip/crc32_run.h"

namespace setup {

#ifdef __cpp_exceptions
std::string LastChanceText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const platform::RuntimeError& e) {
        char text[platform::LastChanceTextSize];
        platform::RuntimeErrorText(e.Code(), e.what(), text, sizeof text);
        return text;
    } catch (const std::bad_alloc&) {
        return platform::OutOfMemoryText;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error.";
    }
}
#endif

int SetupMain()
{
    platform::RestrictDllSearch();
#ifdef SETUP_CRC_TABLES_AT_START
    unzip::FillCrcTablesAtStart();
#endif
#ifdef __cpp_exceptions
    try {
        return RunSetup();
    } catch (...) {
        platform::LastChance(LastChanceText(std::current_exception()).c_str());
    }
#else
    // Every error has already ended the program in the last-chance handler.
    return RunSetup();
#endif
}

}  // namespace setup
