// A fresh folder under the system's temporary folder that is the current folder for the
// lifetime of the object; the previous current folder and the files are restored and removed
// after. The program reads its picture from the current folder, so tests run inside one of these.
#pragma once

#include <filesystem>

class TScratchDir {
public:
    TScratchDir();
    ~TScratchDir();
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    const std::filesystem::path& Path() const { return Dir; }

private:
    std::filesystem::path Dir;
    std::filesystem::path Previous;
};
