/*
 * Changes the current folder of the whole process, so nested objects must be destroyed in reverse
 * order.
 */
#include "ScratchDir.h"

#include <cstdlib>
#include <string>

TScratchDir::TScratchDir()
    : Previous(std::filesystem::current_path())
{
    std::string Template = (std::filesystem::temp_directory_path() / "vemora-test-XXXXXX").string();
    if (!mkdtemp(Template.data()))
        throw std::filesystem::filesystem_error(
            "mkdtemp", std::error_code(errno, std::generic_category()));
    Dir = Template;
    std::filesystem::current_path(Dir);
}

TScratchDir::~TScratchDir()
{
    // Errors are swallowed, as a destructor must not throw. The folder is left before it is
    // removed.
    std::error_code Ignored;
    std::filesystem::current_path(Previous, Ignored);
    std::filesystem::remove_all(Dir, Ignored);
}
