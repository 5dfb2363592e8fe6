// Deleting a folder tree over a small file system of our own, which can hold a junction where the
// system under Wine cannot make one.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "util/folder_tree.h"
#include "util/junction_walk.h"

namespace {
// A junction carries the directory bit as well, so deleteFile refuses it and only removeFolder can
// take it away.
const uint32_t kDir = kAttrDirectory, kFile = 0x20, kReadOnly = 0x01, kJunction = kAttrDirectory | kAttrReparsePoint;

// Paths without trailing backslashes. A junction's contents are its target's: whoever enters it
// lists and deletes there, as on a real volume.
struct FakeVolume {
    std::map<std::string, uint32_t> attrs;
    std::map<std::string, std::string> junctions;  // link -> target
    std::set<std::string> held;                     // files that are open elsewhere: no delete
    std::vector<std::string> listed;

    // The path the system reaches: through the first junction on the way.
    std::string Resolve(std::string p) const {
        // The added backslash keeps C:\t\j from matching C:\t\jx, and leaves the link's own path
        // unresolved. With the tree below, C:\t\j\sub becomes C:\target\sub; the result is
        // resolved again in case it passes through another junction. A target must not lie below
        // its own link, or the recursion would not end.
        for (const auto& j : junctions)
            if (p.compare(0, j.first.size() + 1, j.first + "\\") == 0) return Resolve(j.second + p.substr(j.first.size()));
        return p;
    }
    bool HasChildren(const std::string& p) const {
        for (const auto& a : attrs)
            if (a.first.compare(0, p.size() + 1, p + "\\") == 0) return true;
        return false;
    }
    // The callbacks capture this and change the maps directly, so the volume must outlive the
    // returned ops.
    FolderTreeOps Ops() {
        FolderTreeOps ops;
        ops.list = [this](const CString& folder, std::vector<FolderEntry>& entries) {
            // Recorded before resolving, so a test can tell a folder entered through a link from
            // the same folder reached by its real path.
            listed.push_back(folder.str());
            std::string dir = Resolve(folder.str());
            dir.pop_back();  // its backslash
            for (const auto& a : attrs) {
                // Keeps direct children only: for C:\t, the key C:\t\a gives "a", while C:\t\a\b
                // leaves "a\b" and is dropped for its backslash.
                if (a.first.compare(0, dir.size() + 1, dir + "\\") != 0) continue;
                std::string name = a.first.substr(dir.size() + 1);
                if (name.find('\\') == std::string::npos) entries.push_back({name.c_str(), a.second});
            }
        };
        ops.makeWritable = [this](const CString& path) {
            auto it = attrs.find(Resolve(path.str()));
            if (it != attrs.end()) it->second &= ~kReadOnly;
        };
        ops.deleteFile = [this](const CString& path) {
            auto it = attrs.find(Resolve(path.str()));
            // A read-only file fails here until makeWritable has cleared its bit; a held one fails
            // even then.
            if (it == attrs.end() || (it->second & (kDir | kReadOnly)) || held.count(it->first)) return false;
            attrs.erase(it);
            return true;
        };
        ops.removeFolder = [this](const CString& path) {
            // Tested first and on the unresolved path, so a link goes without its target having to
            // be empty. It needs an entry in both maps to succeed.
            if (junctions.erase(path.str())) return attrs.erase(path.str()) == 1;  // the link alone
            // An ordinary folder must be writable and empty, which forces a caller to remove the
            // contents before the parent.
            auto it = attrs.find(Resolve(path.str()));
            if (it == attrs.end() || !(it->second & kDir) || (it->second & kReadOnly) || HasChildren(it->first))
                return false;
            attrs.erase(it);
            return true;
        };
        return ops;
    }
    // Includes p itself and does not follow junctions. The map's order makes the result sorted, so
    // tests can compare it with a literal list.
    std::vector<std::string> Below(const std::string& p) const {
        std::vector<std::string> out;
        for (const auto& a : attrs)
            if (a.first == p || a.first.compare(0, p.size() + 1, p + "\\") == 0) out.push_back(a.first);
        return out;
    }
};

// C:\t holds read-only entries, a nested tree and a junction to C:\target.
FakeVolume TreeWithAJunction() {
    FakeVolume v;
    v.attrs = {{"C:\\t", kDir},
               {"C:\\t\\top.txt", kFile | kReadOnly},
               {"C:\\t\\a", kDir},
               {"C:\\t\\a\\b", kDir | kReadOnly},
               {"C:\\t\\a\\b\\low.txt", kFile | kReadOnly},
               {"C:\\t\\empty", kDir},
               {"C:\\t\\j", kJunction},
               {"C:\\t\\z.txt", kFile},
               {"C:\\target", kDir},
               {"C:\\target\\keep.txt", kFile},
               {"C:\\target\\sub", kDir},
               {"C:\\target\\sub\\deep.txt", kFile}};
    v.junctions = {{"C:\\t\\j", "C:\\target"}};
    return v;
}
}  // namespace

TEST(FolderTree, AJunctionBelowIsUnlinkedAndWhatItPointsToStays) {
    // Deleting changes the volume, so each pass builds a new one.
    for (bool removeItself : {true, false}) {
        SCOPED_TRACE(removeItself ? "with the folder" : "the folder kept");
        FakeVolume v = TreeWithAJunction();
        EXPECT_TRUE(DeleteFolderTreeWith("C:\\t\\", removeItself, v.Ops()));
        EXPECT_EQ(v.Below("C:\\t"), removeItself ? std::vector<std::string>{} : std::vector<std::string>{"C:\\t"});
        EXPECT_EQ(v.Below("C:\\target"),
                  (std::vector<std::string>{"C:\\target", "C:\\target\\keep.txt", "C:\\target\\sub",
                                            "C:\\target\\sub\\deep.txt"}));
        EXPECT_TRUE(v.junctions.empty()) << "the link is removed";
        // Catches a walk that lists through the link but deletes nothing there, which the check on
        // C:\target would miss.
        for (const std::string& f : v.listed) EXPECT_EQ(f.find("C:\\t\\j\\"), std::string::npos) << "entered " << f;
    }
}

TEST(FolderTree, RefusesAPathWithoutItsBackslashAndStopsAtAnEntryThatStays) {
    FakeVolume v = TreeWithAJunction();
    EXPECT_FALSE(DeleteFolderTreeWith("C:\\t", true, v.Ops()));
    EXPECT_FALSE(DeleteFolderTreeWith("", true, v.Ops()));
    // An empty list shows that both paths were refused before any folder was read.
    EXPECT_TRUE(v.listed.empty());

    // The held file keeps b, a and C:\t non-empty in turn, so the failure has to carry up through
    // two nested levels to the result.
    v.held = {"C:\\t\\a\\b\\low.txt"};
    EXPECT_FALSE(DeleteFolderTreeWith("C:\\t\\", true, v.Ops()));
    EXPECT_EQ(v.attrs.count("C:\\t\\a\\b\\low.txt"), 1u);
    EXPECT_EQ(v.attrs.count("C:\\t"), 1u) << "a folder that still holds an entry stays";
}
