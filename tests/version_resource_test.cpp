// The version resources of the DLL and the tools, as Windows shows them in
// the files' properties: product name, description, copyright and version,
// the file version being the header's and the product version the header's
// with the commit the build was made from and whether the tree had local
// changes, which PrivateBuild then names.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "zelvodll.h"

namespace zelvo::test {
namespace {

// What one file must show. The name serves twice: to find the file beside the test program and as
// the OriginalFilename its resource has to state.
struct VersionedFile {
    const char* name;
    const char* description;
    DWORD fileType;
};

// The DLL and the tools built beside this test program, as they ship.
const VersionedFile versionedFiles[] = {
    {ZELVODLL_PATH, "Zelvo driver for Pelco D pan/tilt/zoom cameras", VFT_DLL},
#ifdef ZELVO_TOOLS_BUILT
    {"zelvo-host.exe", "Zelvo bench host: drives cameras through a driver library", VFT_APP},
    {"zelvo-camsim.exe", "Zelvo camera simulator and line tester", VFT_APP},
#endif
#ifdef ZELVO_CHECK_BUILT
    {"zelvodll-check.exe", "Zelvo driver conformance checker", VFT_APP},
#endif
};

std::string besideThisProgram(const char* name) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string directory(path, length);
    directory.erase(directory.find_last_of("\\/") + 1);
    return directory + name;
}

std::string headerVersion() {
    return std::to_string(ZELVODLL_VERSION_MAJOR) + "." + std::to_string(ZELVODLL_VERSION_MINOR) + "." +
           std::to_string(ZELVODLL_VERSION_PATCH);
}

// SetUp loads a file's whole version resource into data_ for each test. VerQueryValueA hands out
// pointers into that buffer, so it must not be resized while one of them is in use.
class VersionResource : public ::testing::TestWithParam<VersionedFile> {
protected:
    void SetUp() override {
        const std::string path = besideThisProgram(GetParam().name);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        // A fatal failure in SetUp keeps the test body from running, so the tests never query an
        // empty buffer.
        ASSERT_GT(size, 0U) << path << " has no version resource";
        data_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data_.data()));
    }

    std::string text(const char* name) {
        // The key names one string table by its language and code page, so a string filed under
        // another table counts as missing.
        const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(data_.data(), key.c_str(), &value, &length) || value == nullptr) {
            // A visible placeholder makes the comparison fail with a readable message, where
            // building a string from null would be undefined.
            return "(missing)";
        }
        return static_cast<const char*>(value);
    }

    std::vector<char> data_;
};

TEST_P(VersionResource, NamesTheProductAndTheFile) {
    EXPECT_EQ(text("ProductName"), "Zelvo Pelco D camera driver");
    EXPECT_EQ(text("FileDescription"), GetParam().description);
    EXPECT_EQ(text("OriginalFilename"), GetParam().name);
    EXPECT_EQ(text("CompanyName"), "Zelvo camera driver project");
}

TEST_P(VersionResource, NamesTheTerms) {
    EXPECT_EQ(text("LegalCopyright"), "Copyright (c) 2026 the zelvodll authors. MIT licence.");
}

// What configure found the sources to be: the commit (40 hex digits, or
// "(unknown)") and "clean", "local changes" or why it is not known.
TEST_P(VersionResource, NamesTheCommitAndTheTreesState) {
    const std::string commit = ZELVO_SOURCE_COMMIT;
    const std::string changes = ZELVO_SOURCE_CHANGES;
    std::string expected = headerVersion() + "+unknown";
    if (commit.size() == 40 && commit.find_first_not_of("0123456789abcdef") == std::string::npos) {
        expected = headerVersion() + "+g" + commit;
        if (changes == "local changes") {
            expected += ".dirty";
        } else if (changes != "clean") {
            expected += ".unknown";
        }
    }
    EXPECT_EQ(text("ProductVersion"), expected);

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data_.data(), "\\", &value, &length));
    const DWORD flags = static_cast<const VS_FIXEDFILEINFO*>(value)->dwFileFlags;
    if (changes == "clean") {
        EXPECT_EQ(text("PrivateBuild"), "(missing)");
        EXPECT_EQ(flags & VS_FF_PRIVATEBUILD, 0U);
    } else {
        // What differs, in the words BUILDINFO.txt uses.
        EXPECT_EQ(text("PrivateBuild").rfind(changes, 0), 0U) << text("PrivateBuild");
        EXPECT_NE(flags & VS_FF_PRIVATEBUILD, 0U);
    }
}

TEST_P(VersionResource, CarriesTheHeadersVersion) {
    EXPECT_EQ(text("ProductVersion").rfind(headerVersion() + "+", 0), 0U) << text("ProductVersion");
    EXPECT_EQ(text("FileVersion"), headerVersion());

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data_.data(), "\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDU);
    for (const auto& [most, least] : {std::pair{fixed->dwFileVersionMS, fixed->dwFileVersionLS},
                                      std::pair{fixed->dwProductVersionMS, fixed->dwProductVersionLS}}) {
        EXPECT_EQ(HIWORD(most), ZELVODLL_VERSION_MAJOR);
        EXPECT_EQ(LOWORD(most), ZELVODLL_VERSION_MINOR);
        EXPECT_EQ(HIWORD(least), ZELVODLL_VERSION_PATCH);
        EXPECT_EQ(LOWORD(least), 0);
    }
    EXPECT_EQ(fixed->dwFileType, GetParam().fileType);
}

INSTANTIATE_TEST_SUITE_P(ShippedFiles, VersionResource, ::testing::ValuesIn(versionedFiles),
                         [](const ::testing::TestParamInfo<VersionedFile>& file) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the extension is cut at the first dot and hyphens are
                             // replaced: zelvo-host.exe becomes zelvo_host.
                             std::string name;
                             for (const char* c = file.param.name; *c != '\0' && *c != '.'; ++c) {
                                 name += (*c == '-') ? '_' : *c;
                             }
                             return name;
                         });

}  // namespace
}  // namespace zelvo::test
