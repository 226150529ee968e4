// Installing as a user does: cmake --install into a fresh prefix, the installed korax-emu finding
// the installed image from where it lies (never the build tree's), and the Debian package holding
// the same files, with the packages of the libraries korax-emu links as its dependencies.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "options/options.h"

namespace {

namespace fs = std::filesystem;
using korax_system::TempDir;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The build's board images by file name (none in a tree that builds no board image).
std::vector<fs::path> BuildImages() {
    std::vector<fs::path> images;
    for (const std::string& file : Split(KORAX_SHARE_FILES, ',')) images.emplace_back(file);
    return images;
}

bool HaveImages() {
    return !BuildImages().empty();
}

// What an installation holds, relative to its prefix.
std::set<std::string> ExpectedFiles() {
    std::set<std::string> files{"share/man/man1/korax-emu.1.gz", "share/man/man1/koraxctl.1.gz",
                                "share/doc/korax/copyright"};
    for (const std::string& program : Split(KORAX_PROGRAMS, ',')) files.insert("bin/" + program);
    if (HaveImages()) {
        for (const char* image : {"korax_bios.bin", "korax_bios.elf", "boot.bin",
                                  "korax_example.bin", "korax_example.elf"})
            files.insert(std::string("share/korax/") + image);
        for (const char* file :
             {"boot.yaml", "appprog.yaml", "comload.yaml", "pattern.bin", "korax_example.bin"})
            files.insert(std::string("share/korax/scenarios/") + file);
    }
    return files;
}

std::set<std::string> FilesUnder(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), root).string());
    return files;
}

struct Result {
    int status = -1;  // the exit status; negative when the program died of a signal
    std::string out;
    std::string err;
};

// Runs a program (found on PATH unless the name has a slash), stdin from /dev/null, its output
// collected in files in `scratch`.
Result RunProgram(const std::vector<std::string>& args, const fs::path& scratch) {
    const fs::path out = scratch / "stdout", err = scratch / "stderr";
    const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = korax_system::Spawn(args, in_fd, out_fd, err_fd);
    for (int fd : {in_fd, out_fd, err_fd}) close(fd);
    Result r;
    r.status = korax_system::Wait(pid);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
}

// The console of three seconds of guest time from power-on: the banner up to the prompt.
Result Boot(const std::string& exe, const std::vector<std::string>& options,
            const fs::path& scratch) {
    std::vector<std::string> args{exe};
    args.insert(args.end(), options.begin(), options.end());
    for (const char* a : {"-serial", "stdio", "--fast", "--time-limit", "3000", "-nic", "none"})
        args.push_back(a);
    return RunProgram(args, scratch);
}

std::string VersionText(const std::string& image_line) {
    return std::string("korax-emu ") + KORAX_VERSION + "\nmonitor image: " + image_line + "\n";
}

// Every option the help text lists (the first word of its option lines), as roff writes it.
std::vector<std::string> HelpOptionsInRoff() {
    std::vector<std::string> options;
    for (const std::string& line : Split(emu::HelpText(), '\n')) {
        if (line.rfind("  -", 0) != 0)
            continue;
        std::string roff;
        for (char c : line.substr(2, line.find(' ', 2) - 2))
            roff += c == '-' ? "\\-" : std::string(1, c);
        options.push_back(roff);
    }
    return options;
}

class Install : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        prefix_ = tmp_.file("prefix");
    }
    void InstallTo(const fs::path& prefix) {
        const Result r = RunProgram({KORAX_CMAKE, "--install", KORAX_BUILD_DIR, "--prefix", prefix},
                                    tmp_.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    std::string Exe() const { return (prefix_ / "bin" / "korax-emu").string(); }
    std::string Image() const { return (prefix_ / "share/korax/korax_bios.bin").string(); }

    TempDir tmp_;
    fs::path prefix_;
};

TEST_F(Install, PutsTheProgramsImagesAndManualPageUnderThePrefix) {
    InstallTo(prefix_);
    EXPECT_EQ(FilesUnder(prefix_), ExpectedFiles());
    for (const std::string& program : Split(KORAX_PROGRAMS, ','))
        EXPECT_EQ(access((prefix_ / "bin" / program).c_str(), X_OK), 0) << program;
    for (const fs::path& image : BuildImages()) {
        const std::string bytes = ReadFile(image);
        EXPECT_FALSE(bytes.empty()) << image;
        EXPECT_EQ(ReadFile(prefix_ / "share/korax" / image.filename()), bytes) << image;
    }
    EXPECT_EQ(ReadFile(prefix_ / "share/doc/korax/copyright"), ReadFile(KORAX_COPYRIGHT));

    const Result page =
        RunProgram({"gzip", "-dc", prefix_ / "share/man/man1/korax-emu.1.gz"}, tmp_.path());
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.out.rfind(".TH KORAX-EMU 1 ", 0), 0u) << page.out.substr(0, 80);
    const size_t options = page.out.find(".SH OPTIONS\n");
    ASSERT_NE(options, std::string::npos);
    const std::string section =
        page.out.substr(options, page.out.find(".SH ", options + 1) - options);
    for (const std::string& option : HelpOptionsInRoff())
        EXPECT_NE(section.find(option), std::string::npos) << option;

    const Result ctl =
        RunProgram({"gzip", "-dc", prefix_ / "share/man/man1/koraxctl.1.gz"}, tmp_.path());
    ASSERT_EQ(ctl.status, 0) << ctl.err;
    EXPECT_EQ(ctl.out.rfind(".TH KORAXCTL 1 ", 0), 0u) << ctl.out.substr(0, 80);
    for (const char* text : {".SH OPTIONS\n", "\\-\\-no\\-helper", ".SH ENVIRONMENT\n",
                             "KORAX_PORT", "KORAX_BAUD", "backup\\-flash"})
        EXPECT_NE(ctl.out.find(text), std::string::npos) << text;
}

// The installed tree, moved after installation, still boots its own image: the same console
// bytes as this build's program with this build's image named on the command line.
TEST_F(Install, InstalledProgramBootsItsOwnImageAfterTheTreeMoved) {
    if (!HaveImages())
        GTEST_SKIP() << "this tree builds no board image";
    InstallTo(tmp_.file("first"));
    fs::rename(tmp_.file("first"), prefix_);

    const Result version = RunProgram({Exe(), "--version"}, tmp_.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, VersionText(Image()));

    const Result installed = Boot(Exe(), {}, tmp_.path());
    const Result build = Boot(KORAX_EMU_EXE, {"-bios", KORAX_BUILD_BIOS}, tmp_.path());
    EXPECT_EQ(installed.status, 0) << installed.err;
    ASSERT_GE(installed.out.size(), 4u);
    EXPECT_EQ(installed.out.substr(installed.out.size() - 4), "\r\n\\>");
    EXPECT_EQ(installed.out, build.out);
}

// With its image gone, the installed program does not fall back to the build tree's (which
// is there): it names the one place it looked.
TEST_F(Install, InstalledProgramWithoutItsImageSaysWhereItLooked) {
    InstallTo(prefix_);
    fs::remove(Image());
    if (HaveImages()) {
        ASSERT_TRUE(fs::exists(KORAX_BUILD_BIOS));
    }

    const Result run = RunProgram(
        {Exe(), "-serial", "none", "-nic", "none", "--fast", "--time-limit", "100"}, tmp_.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "korax-emu: no monitor image (looked for " + Image() + "); -bios FILE names one\n");
    EXPECT_EQ(run.out, "");

    const Result version = RunProgram({Exe(), "--version"}, tmp_.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, VersionText("none (looked for " + Image() + ")"));
}

// Run from the build tree, the program boots the build's image, after the place an installed
// one would use.
TEST(BuildTree, ProgramThereUsesTheBuildsImage) {
    TempDir tmp;
    const Result version = RunProgram({KORAX_EMU_EXE, "--version"}, tmp.path());
    EXPECT_EQ(version.status, 0);
    const std::string beside =
        (fs::path(KORAX_EMU_EXE).parent_path().parent_path() / "share/korax/korax_bios.bin")
            .string();
    EXPECT_EQ(version.out, VersionText(HaveImages() ? std::string(KORAX_BUILD_BIOS)
                                                    : "none (looked for " + beside + " and " +
                                                          KORAX_BUILD_BIOS + ")"));
}

// --version names what a run with the same options would boot: the -bios image, or an existing
// flash file, which then comes before any image.
TEST(BuildTree, VersionNamesWhatTheseOptionsBoot) {
    TempDir tmp;
    const std::string flash = tmp.file("flash.bin");
    std::ofstream(flash, std::ios::binary) << std::string(2 * 1024 * 1024, '\xff');
    const std::string missing_flash = tmp.file("new.bin");
    const struct {
        std::vector<std::string> options;
        std::string line;
    } cases[] = {
        {{"-bios", "/elsewhere/monitor.bin"}, "monitor image: /elsewhere/monitor.bin"},
        {{"-pflash", flash}, "flash image: " + flash},
        {{"-bios", "/elsewhere/monitor.bin", "-pflash", flash}, "flash image: " + flash},
        {{"-bios", "/elsewhere/monitor.bin", "-pflash", missing_flash},
         "monitor image: /elsewhere/monitor.bin"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{KORAX_EMU_EXE, "--version"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result version = RunProgram(args, tmp.path());
        EXPECT_EQ(version.status, 0) << c.line;
        EXPECT_EQ(version.out, std::string("korax-emu ") + KORAX_VERSION + "\n" + c.line + "\n");
    }
    EXPECT_FALSE(fs::exists(missing_flash));  // asking creates nothing
}

// The package of the library file `soname` links to, by the dynamic linker's view of korax-emu.
std::string PackageOfLibrary(const std::string& soname, const fs::path& scratch) {
    const Result ldd = RunProgram({"ldd", KORAX_EMU_EXE}, scratch);
    for (const std::string& line : Split(ldd.out, '\n')) {
        const size_t arrow = line.find(" => ");
        if (line.find(soname) == std::string::npos || arrow == std::string::npos)
            continue;
        const std::string path = line.substr(arrow + 4, line.find(" (") - arrow - 4);
        // Debian merged /lib into /usr/lib: the package database may know either name.
        for (const std::string& name : {path, "/usr" + path}) {
            const Result owner = RunProgram({"dpkg", "-S", name}, scratch);
            if (owner.status == 0)
                return owner.out.substr(0, owner.out.find(':'));
        }
    }
    return "";
}

TEST(Package, DebHoldsTheInstallationAndNeedsTheRuntimeLibraries) {
    if (!HaveImages())
        GTEST_SKIP() << "this tree builds no board image";
    TempDir tmp;
    const fs::path out = tmp.file("out");
    const Result cpack =
        RunProgram({KORAX_CPACK, "-G", "DEB", "--config",
                    std::string(KORAX_BUILD_DIR) + "/CPackConfig.cmake", "-B", out},
                   tmp.path());
    ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
    const Result arch = RunProgram({"dpkg", "--print-architecture"}, tmp.path());
    const fs::path deb =
        out / (std::string("korax_") + KORAX_VERSION + "_" + Split(arch.out, '\n').at(0) + ".deb");
    ASSERT_TRUE(fs::exists(deb)) << cpack.out;

    const Result list = RunProgram({"dpkg-deb", "-c", deb}, tmp.path());
    ASSERT_EQ(list.status, 0) << list.err;
    std::set<std::string> files;
    std::string copyright_mode;
    for (const std::string& line : Split(list.out, '\n')) {
        if (line[0] == 'd')
            continue;
        const std::string file = line.substr(line.rfind(' ') + 1);
        files.insert(file);
        if (file == "./usr/share/doc/korax/copyright")
            copyright_mode = line.substr(0, line.find(' '));
    }
    std::set<std::string> expected;
    for (const std::string& file : ExpectedFiles()) expected.insert("./usr/" + file);
    EXPECT_EQ(files, expected);
    // Where Debian looks for a package's copyright: a plain file anybody may read.
    EXPECT_EQ(copyright_mode, "-rw-r--r--") << list.out;

    const Result depends = RunProgram({"dpkg-deb", "-f", deb, "Depends"}, tmp.path());
    std::set<std::string> packages;
    for (const std::string& item : Split(depends.out, ',')) packages.insert(Split(item, ' ').at(0));
    for (const char* soname : {"libunicorn.so", "libslirp.so", "libyaml-cpp.so"}) {
        const std::string package = PackageOfLibrary(soname, tmp.path());
        EXPECT_NE(package, "") << soname;
        EXPECT_EQ(packages.count(package), 1u)
            << soname << " in " << package << ": " << depends.out;
    }

    // Unpacked, the package's korax-emu boots the package's image.
    const fs::path root = tmp.file("root");
    ASSERT_EQ(RunProgram({"dpkg-deb", "-x", deb, root}, tmp.path()).status, 0);
    EXPECT_EQ(ReadFile(root / "usr/share/doc/korax/copyright"), ReadFile(KORAX_COPYRIGHT));
    EXPECT_NE(ReadFile(KORAX_COPYRIGHT).find("Copyright (C) "), std::string::npos);
    const std::string exe = (root / "usr/bin/korax-emu").string();
    EXPECT_EQ(RunProgram({exe, "--version"}, tmp.path()).out,
              VersionText((root / "usr/share/korax/korax_bios.bin").string()));
    const Result boot = Boot(exe, {}, tmp.path());
    EXPECT_EQ(boot.status, 0) << boot.err;
    EXPECT_EQ(boot.out, Boot(KORAX_EMU_EXE, {"-bios", KORAX_BUILD_BIOS}, tmp.path()).out);
}

}  // namespace
