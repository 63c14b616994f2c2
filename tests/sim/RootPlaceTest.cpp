// Where the root tool lays out a simulated root: a folder that every user may write to
// (as /var/tmp) stands above it, and another local user got there first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/Sandbox.h"
#include "tests/support/SimSystem.h"

namespace {

using testsupport::Sandbox;
namespace sim = testsupport::sim;
namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 61716;  // no account has it

// Every entry below folder as lstat sees it (links not followed): type, mode, owner.
std::string snapshot(const std::string& folder) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // st_mode holds the type and the permission bits in one number. Sizes, times and contents
        // are not recorded, so equal snapshots speak for names, types, modes and owners.
        lines.push_back(it->path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid));
    }
    // Directory order is unspecified; sorting makes two snapshots of the same tree equal as
    // strings.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
}

// Public: the table of cases below prepares the place with these helpers.
class RootPlace : public testing::Test {
public:
    void SetUp() override {
        // Only root may give files to another user with chown. A skip in SetUp also keeps the test
        // body from running.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders and links of another user";
        shared_ = box_.path() + "/shared";
        demo_ = shared_ + "/lumidesk-demo-0";
        private_ = box_.path() + "/private";
        fs::create_directories(shared_);
        // The mode is set by chmod because the umask cuts what create_directories asks for. 01777
        // is open to everyone with the sticky bit, as on /var/tmp.
        ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
        // What only the administrator may read: a link's target the tool must not touch.
        fs::create_directories(private_);
        ASSERT_EQ(::chmod(private_.c_str(), 0700), 0);
        Sandbox::writeFile(private_ + "/secret", "root only\n");
        ASSERT_EQ(::chmod((private_ + "/secret").c_str(), 0600), 0);
    }
    std::string root() const { return demo_ + "/root"; }
    sim::Run makeRoot(bool checkOnly) {
        std::vector<std::string> argv{sim::binDir() + "/lumidesk-make-root", root(), "--version", "10.15.1"};
        if (checkOnly) argv.push_back("--check");
        return sim::run(argv);
    }
    // create_directories also makes missing parents, but mode and owner are set on the last folder
    // only. A call for root() therefore leaves a newly made demo_ with the administrator.
    void folder(const std::string& path, mode_t mode, uid_t owner) {
        fs::create_directories(path);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    }
    void link(const std::string& path, const std::string& target, uid_t owner) {
        fs::create_symlink(target, path);
        // lchown changes the link itself; chown would follow it and give the target, here the
        // private folder, to the other user.
        ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
    }

    Sandbox box_;
    std::string shared_, demo_, private_;
};

struct Unsafe {
    const char* name;
    // A function on the fixture and not a path, since the places are known only once SetUp has
    // run.
    std::function<void(RootPlace&)> prepare;
    std::string RootPlace::*part;  // the part in the way: demo_, or the root itself when null
    const char* reason;
    friend std::ostream& operator<<(std::ostream& os, const Unsafe& c) { return os << c.name; }
};

class UnsafeRootPlace : public RootPlace, public testing::WithParamInterface<Unsafe> {};

TEST_P(UnsafeRootPlace, IsRefusedWithWhatToRemoveAndNothingChanges) {
    const Unsafe& c = GetParam();
    c.prepare(*this);
    // An ASSERT inside prepare returns from the lambda alone, so the test has to stop here itself.
    if (HasFatalFailure()) return;
    const std::string part = c.part ? this->*c.part : root();
    // Covers the whole sandbox, so a change to the private folder behind a link shows up as well
    // as one in the shared folder.
    const std::string before = snapshot(box_.path());
    // The check alone comes first, and both runs must give the same text and leave the tree as it
    // was.
    for (bool checkOnly : {true, false}) {
        const sim::Run r = makeRoot(checkOnly);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(r.output, "lumidesk-make-root: " + part + " " + c.reason +
                                ": a system root cannot be laid out safely at " + root() +
                                "\nlumidesk-make-root: nothing was laid out; remove " + part +
                                " (for example: sudo rm -rf -- '" + part +
                                "') or choose another place for the root, and try again\n");
        EXPECT_EQ(snapshot(box_.path()), before) << (checkOnly ? "--check" : "the layout") << " changed something";
    }
    struct stat st {};
    ASSERT_EQ(::stat(private_.c_str(), &st), 0);
    // A layout through the link would have put usr into the private folder and could have opened
    // its mode to 0755, the one a laid-out root gets.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(Sandbox::exists(private_ + "/usr"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeRootPlace,
    testing::Values(Unsafe{"AnotherUsersFolder", [](RootPlace& f) { f.folder(f.demo_, 0755, kOtherUser); },
                           &RootPlace::demo_, "is not owned by the administrator"},
                    Unsafe{"AnotherUsersFolderWithARootInside",
                           [](RootPlace& f) {
                               f.folder(f.root(), 0755, kOtherUser);
                               // The call above gave only the root to the other user. With demo_
                               // theirs too, the message has to name demo_, the upper one, as
                               // removing only the root would not cure the place.
                               ASSERT_EQ(::chown(f.demo_.c_str(), kOtherUser, kOtherUser), 0);
                           },
                           &RootPlace::demo_, "is not owned by the administrator"},
                    Unsafe{"AnotherUsersLinkToAnAdministratorsFolder",
                           [](RootPlace& f) { f.link(f.demo_, f.private_, kOtherUser); }, &RootPlace::demo_,
                           "is a symbolic link"},
                    Unsafe{"AnAdministratorsLink", [](RootPlace& f) { f.link(f.demo_, f.private_, 0); },
                           &RootPlace::demo_, "is a symbolic link"},
                    Unsafe{"TheRootItselfALink",
                           [](RootPlace& f) {
                               // demo_ itself is in order here, so the link at the root is the
                               // only thing to refuse.
                               f.folder(f.demo_, 0755, 0);
                               f.link(f.root(), f.private_, kOtherUser);
                           },
                           nullptr, "is a symbolic link"},
                    Unsafe{"AnotherUsersFileInTheWay",
                           [](RootPlace& f) {
                               Sandbox::writeFile(f.demo_, "");
                               ASSERT_EQ(::chown(f.demo_.c_str(), kOtherUser, kOtherUser), 0);
                           },
                           &RootPlace::demo_, "is not a folder"},
                    Unsafe{"AnAdministratorsFolderEveryoneMayWrite", [](RootPlace& f) { f.folder(f.demo_, 0777, 0); },
                           &RootPlace::demo_, "can be written by others"},
                    Unsafe{"AStickyRootEveryoneMayWrite",
                           [](RootPlace& f) {
                               f.folder(f.demo_, 0755, 0);
                               // The sticky bit is accepted on the shared folder above but not on
                               // the root: it stops others from removing entries, yet still lets
                               // them add their own.
                               f.folder(f.root(), 01777, 0);
                           },
                           nullptr, "can be written by others"}),
    testsupport::caseName);

TEST_F(RootPlace, IsMadeWhereNothingWasAndTheCheckAloneMakesNothing) {
    const std::string before = snapshot(box_.path());
    const sim::Run check = makeRoot(true);
    EXPECT_EQ(check.status, 0) << check.output;
    // The check reports success without making demo_ or the root.
    EXPECT_EQ(snapshot(box_.path()), before);

    const sim::Run made = makeRoot(false);
    EXPECT_EQ(made.status, 0) << made.output;
    // demo_ did not exist either, so the tool made both, and both must be the administrator's with
    // mode 0755 exactly.
    for (const std::string& path : {demo_, root()}) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
        EXPECT_EQ(st.st_uid, 0u) << path;
    }
    EXPECT_TRUE(Sandbox::exists(root() + "/usr/sbin/installer"));
}

TEST_F(RootPlace, AnAdministratorsOwnFolderIsLaidOutAgain) {
    folder(demo_, 0755, 0);
    // 0700 is stricter than needed, so it is no ground for refusal; the layout then sets it to
    // 0755.
    folder(root(), 0700, 0);
    Sandbox::writeFile(root() + "/Applications/left-from-before", "");
    EXPECT_EQ(makeRoot(true).status, 0);
    const sim::Run made = makeRoot(false);
    EXPECT_EQ(made.status, 0) << made.output;
    struct stat st {};
    ASSERT_EQ(::lstat(root().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(Sandbox::exists(root() + "/usr/sbin/installer"));
    // A second layout adds to the folder and does not empty it first.
    EXPECT_TRUE(Sandbox::exists(root() + "/Applications/left-from-before"));
}

}  // namespace
