/*
 * Tests the file helpers against real temporary folders, mostly with paths that mix '/' from the
 * system with '\' added by windowsStyle. Each test builds a small tree, calls a helper and then
 * checks both its result or exact message and what is left on disk. Cases that need a refused
 * write take the permission from a folder and lower the thread's capabilities around the call, so
 * that they also hold for root.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "Utils/FileOperations.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& content = "x") { std::ofstream(path) << content; }

// A path text in the style the callers build: the base as the system gives it, then '\'.
std::string windowsStyle(const fs::path& base, const std::string& rest) { return base.string() + "\\" + rest; }

// The paths look like /base\sub\f.txt, so an answer of true needs the backslashes to be read as
// separators. An empty path is neither a directory nor existing.
TEST(FileOperations, DirectoryAndExistenceTestsAcceptBothSeparators) {
    zeltest::TempDir dir;
    fs::create_directory(dir.path() / "sub");
    writeFile(dir.path() / "sub" / "f.txt");
    EXPECT_TRUE(isDirectory(windowsStyle(dir.path(), "sub")));
    EXPECT_FALSE(isDirectory(windowsStyle(dir.path(), "sub\\f.txt")));
    EXPECT_FALSE(isDirectory(windowsStyle(dir.path(), "missing")));
    EXPECT_FALSE(isDirectory(""));
    EXPECT_TRUE(pathExists(windowsStyle(dir.path(), "sub\\f.txt")));
    EXPECT_FALSE(pathExists(windowsStyle(dir.path(), "missing")));
    EXPECT_FALSE(pathExists(""));
}

TEST(FileOperations, ListsEveryEntryWithTheFoldersBackslashForm) {
    zeltest::TempDir dir;
    writeFile(dir.path() / "a.txt");
    writeFile(dir.path() / ".hidden");
    fs::create_directory(dir.path() / "folder");
    // The stale entry shows that the call replaces the vector's contents instead of adding to
    // them.
    std::vector<std::string> entries = {"stale"};
    listFolderEntries(dir.path().string() + "/", entries);
    // A folder is listed in no fixed order, so both sides are compared sorted.
    std::sort(entries.begin(), entries.end());
    std::string prefix = dir.path().string();
    std::replace(prefix.begin(), prefix.end(), '/', '\\');
    prefix += '\\';
    EXPECT_EQ(entries, (std::vector<std::string>{prefix + ".hidden", prefix + "a.txt", prefix + "folder"}));

    // A folder that cannot be listed leaves an empty vector, not the three entries from the call
    // before.
    listFolderEntries(windowsStyle(dir.path(), "missing"), entries);
    EXPECT_TRUE(entries.empty());
}

TEST(FileOperations, CreateDirectoryCreatesOneLevelWithExactMessages) {
    zeltest::TempDir dir;
    const std::string folder = windowsStyle(dir.path(), "new");
    // A trailing separator is accepted and still names the folder "new".
    EXPECT_FALSE(createDirectory(folder + "/").failed);
    EXPECT_TRUE(fs::is_directory(dir.path() / "new"));
    writeFile(dir.path() / "new" / "keep.txt");
    EXPECT_FALSE(createDirectory(folder).failed);  // exists: untouched
    EXPECT_TRUE(fs::exists(dir.path() / "new" / "keep.txt"));

    std::string shown = dir.path().string();
    std::replace(shown.begin(), shown.end(), '/', '\\');
    // The parent "none" does not exist, and only one level is created, so the system answers
    // ENOENT, which is 2. The message shows backslashes throughout, even for the '/' passed in
    // "none/child".
    const OperationResult missingParent = createDirectory(windowsStyle(dir.path(), "none/child"));
    EXPECT_TRUE(missingParent.failed);
    EXPECT_EQ(operationMessage(missingParent), "Impossible to create Directory at : " + shown + "\\none\\child (error 2)");

    // A file in the way is no folder.
    writeFile(dir.path() / "plain");
    // EEXIST, 17, counts as success only when the existing entry is a folder.
    const OperationResult fileInTheWay = createDirectory(windowsStyle(dir.path(), "plain"));
    EXPECT_TRUE(fileInTheWay.failed);
    EXPECT_EQ(operationMessage(fileInTheWay), "Impossible to create Directory at : " + shown + "\\plain (error 17)");

    // A folder that cannot take new entries (root too, without its rights past file modes).
    fs::create_directory(dir.path() / "locked");
    // Read and execute without write: the folder can be entered, but no entry can be added to it.
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    OperationResult denied;
    {
        // Lives only for this block, so the rights are back before the permissions are restored. A
        // refusal for lack of rights has its own message text, without an error number.
        zeltest::LoweredFileCapabilities noOverride;
        denied = createDirectory(windowsStyle(dir.path(), "locked\\x"));
    }
    EXPECT_EQ(operationMessage(denied),
              "Impossible to create Directory at : " + shown + "\\locked\\x - Privilege Access Error");
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
}

TEST(FileOperations, RemoveFileAndDirectoryReportWhatFailed) {
    zeltest::TempDir dir;
    writeFile(dir.path() / "f");
    EXPECT_FALSE(removeFile(windowsStyle(dir.path(), "f")).failed);
    EXPECT_FALSE(fs::exists(dir.path() / "f"));
    EXPECT_FALSE(removeFile(windowsStyle(dir.path(), "f")).failed);  // missing: success

    fs::create_directories(dir.path() / "full" / "x");
    const std::string full = windowsStyle(dir.path(), "full");
    const OperationResult notEmpty = removeDirectory(full);
    // The removal messages quote the path just as it was passed, with its mixed separators, unlike
    // the message of createDirectory.
    EXPECT_EQ(operationMessage(notEmpty), "Impossible to remove Directory at : " + full + " : Directory not empty");
    EXPECT_TRUE(removeFile(full).failed);  // a folder is no file
    EXPECT_EQ(operationMessage(removeFile(full)), "Impossible to remove file " + full);
    // Removes the only entry of "full", which is empty itself and therefore can go.
    EXPECT_FALSE(removeDirectory(windowsStyle(dir.path(), "full\\x")).failed);
}

TEST(FileOperations, RecursiveRemovalEmptiesOrRemovesATree) {
    zeltest::TempDir dir;
    const fs::path root = dir.path() / "root";
    fs::create_directories(root / "a" / "b");
    writeFile(root / "a" / "b" / "deep.txt");
    writeFile(root / "top.txt");
    writeFile(root / ".hidden");

    // The last argument decides about the starting folder: false empties it and keeps it, true
    // removes it as well. The middle one is the depth at which counting starts.
    EXPECT_FALSE(removeFolderRecursif(root.string(), 0, false).failed);
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(root));

    fs::create_directories(root / "c");
    EXPECT_FALSE(removeFolderRecursif(windowsStyle(dir.path(), "root"), 0, true).failed);
    EXPECT_FALSE(fs::exists(root));
}

// A name with a backslash would be read as path components: it must never count as removed while
// it stays, nor reach the entry that those components name (here a file outside the tree).
TEST(FileOperations, RecursiveRemovalFailsOnANameWithABackslash) {
    for (const bool asFolder : {false, true}) {
        zeltest::TempDir dir;
        const fs::path root = dir.path() / "root";
        fs::create_directories(root);
        writeFile(dir.path() / "victim");
        // On Linux a backslash is an ordinary character in a name, so this is one entry inside
        // root. Read as components it would be root/../victim, which is the file written just
        // above.
        const fs::path odd = root / "..\\victim";
        if (asFolder) {
            fs::create_directories(odd);
        } else {
            writeFile(odd);
        }

        const OperationResult result = removeFolderRecursif(root.string(), 0, false);
        ASSERT_TRUE(result.failed) << "folder " << asFolder;
        std::string expected = root.string() + "\\..\\victim";
        std::replace(expected.begin(), expected.end(), '/', '\\');
        // The same file message is expected when the odd entry is a folder, with each separator
        // shown as a backslash.
        EXPECT_EQ(operationMessage(result), "Impossible to remove file " + expected);
        EXPECT_TRUE(fs::exists(odd));
        EXPECT_TRUE(fs::exists(dir.path() / "victim"));
    }
}

TEST(FileOperations, RecursiveRemovalRefusesAnEmptyPathAndTooDeepTrees) {
    EXPECT_EQ(operationMessage(removeFolderRecursif("", 0, false)), "removeFolderRecursif - Empty Path");
    // A start at depth 51 is already past the limit, and this is reported although the path does
    // not exist.
    EXPECT_EQ(operationMessage(removeFolderRecursif("/nonexistent-zelkor", 51, false)),
              "removeFolderRecursif - Max Depth Reached");

    zeltest::TempDir dir;
    writeFile(dir.path() / "before.txt");
    fs::path deep = dir.path();
    // The start counts as depth 0, so the innermost of these 51 nested folders lies at depth 51,
    // one past the limit of 50. The call must fail there and leave bottom.txt in place.
    for (int level = 1; level <= 51; ++level) deep /= "d";
    fs::create_directories(deep);
    writeFile(deep / "bottom.txt");

    const OperationResult result = removeFolderRecursif(dir.path().string(), 0, false);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(operationMessage(result), "removeFolderRecursif - Max Depth Reached");
    EXPECT_TRUE(fs::exists(deep / "bottom.txt"));

    // 50 levels below the start are still removed.
    fs::remove_all(deep);
    // With the innermost folder gone the deepest one is at depth 50, which is still accepted.
    EXPECT_FALSE(removeFolderRecursif(dir.path().string(), 0, false).failed);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FileOperations, RecursiveRemovalRemovesLinksWithoutFollowingThem) {
    zeltest::TempDir dir;
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside / "inner");
    writeFile(outside / "precious.txt", "keep me");
    writeFile(outside / "inner" / "also.txt");
    const fs::path tree = dir.path() / "tree";
    fs::create_directories(tree / "sub");
    // Three kinds of link are covered: to a folder, to a file and to a target that does not exist.
    // Following the first would delete the contents of "outside".
    fs::create_directory_symlink(outside, tree / "sub" / "folder-link");
    fs::create_symlink(outside / "precious.txt", tree / "file-link");
    fs::create_symlink(dir.path() / "gone", tree / "dangling");

    EXPECT_FALSE(removeFolderRecursif(tree.string(), 0, true).failed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(zeltest::readFileBytes(outside / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::exists(outside / "inner" / "also.txt"));

    // A link named as the folder to remove is removed itself.
    fs::create_directory_symlink(outside, dir.path() / "top-link");
    EXPECT_FALSE(removeFolderRecursif((dir.path() / "top-link").string(), 0, true).failed);
    // symlink_status looks at the name itself and does not follow it, so this asks about the link
    // and not about "outside", which must remain.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "top-link")));
    EXPECT_TRUE(fs::exists(outside / "inner" / "also.txt"));
}

TEST(FileOperations, RecursiveRemovalStopsAtTheFirstFailure) {
    zeltest::TempDir dir;
    fs::create_directories(dir.path() / "t" / "locked");
    writeFile(dir.path() / "t" / "locked" / "f");
    // The folder can still be listed, so the removal finds f, but deleting an entry needs write
    // permission on its folder.
    fs::permissions(dir.path() / "t" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    OperationResult result;
    {
        zeltest::LoweredFileCapabilities noOverride;  // root too may not remove from that folder then
        result = removeFolderRecursif((dir.path() / "t").string(), 0, true);
    }
    // Without this an ordinary user could not delete f afterwards either.
    fs::permissions(dir.path() / "t" / "locked", fs::perms::owner_all);
    EXPECT_TRUE(result.failed);
    // The message is about a file, so the failure at f was passed up and not replaced by one about
    // the folders that still hold it.
    EXPECT_TRUE(operationMessage(result).starts_with("Impossible to remove file "));
}

TEST(FileOperations, OutputFileStreamCreatesOrAppends) {
    zeltest::TempDir dir;
    const std::string path = windowsStyle(dir.path(), "log.txt");
    std::ofstream stream;
    openOutputFileStream(stream, path, std::ios::out | std::ios::binary);
    ASSERT_TRUE(stream.is_open());
    stream << "one\n";
    // Opening a std::ofstream that is already open fails, so "two" reaches the file only if the
    // helper closes the stream first. Append mode keeps "one".
    openOutputFileStream(stream, path, std::ios::out | std::ios::app);  // the first stream closes
    stream << "two\n";
    stream.close();
    EXPECT_EQ(zeltest::readFileBytes(dir.path() / "log.txt"), "one\ntwo\n");

    // Append mode creates a missing file but not its missing folder, so the stream ends up closed
    // with its fail state set.
    openOutputFileStream(stream, windowsStyle(dir.path(), "missing\\x.txt"), std::ios::app);
    EXPECT_FALSE(stream.is_open());
    EXPECT_TRUE(stream.fail());
}

}  // namespace
