/*
 * Tests a collection of thumbnails that is kept in one file and refers to its pictures by path.
 * Adding, removing or dropping entries marks the collection as modified, and a modified one that
 * was loaded from a file writes itself back when destroyed. Paths are stored with backslashes,
 * relative to the folder of the file the collection was loaded from, and are resolved again on
 * loading. Because destructors can write, many tests use inner scopes or clear m_bModified to
 * control when the album on disk changes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Archive.h"
#include "Pictures.h"
#include "TestSupport.h"
#include "ThumbnailVec.h"

using extrastest::SavePicture;

namespace {

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The archive form of a short string, a length byte and then the characters. Searching with the
// length included proves that the whole stored path is this text: "a.bmp" at the end of a longer
// path has a different byte before it. One byte is enough only for strings below 255 characters.
std::string Counted(const std::string& s) { return std::string(1, char(s.size())) + s; }

TEST(ThumbnailVecPaths, RelativeForm)
{
    struct Case {
        const char* path;
        const char* collection;
        const char* stored;
    };
    // The collection's last component is its file name, so paths are measured from the folder
    // before it. One step up is written as "..", as for C:\c.bmp seen from C:\pics. Another drive,
    // or nothing in common but the root, keeps the full path. Drive paths are compared without
    // regard to case, and an empty collection name changes nothing.
    for (const Case& c : {
             Case{"C:\\pics\\a.bmp", "C:\\pics\\album", "a.bmp"},
             Case{"C:\\pics\\sub\\b.bmp", "C:\\pics\\album", "sub\\b.bmp"},
             Case{"C:\\c.bmp", "C:\\pics\\album", "..\\c.bmp"},
             Case{"D:\\d.bmp", "C:\\pics\\album", "D:\\d.bmp"},
             Case{"c:\\PICS\\e.bmp", "C:\\pics\\album", "e.bmp"},
             Case{"C:\\pics\\a.bmp", "", "C:\\pics\\a.bmp"},
             Case{".\\a.bmp", "C:\\pics\\album", ".\\a.bmp"},
             // Host paths: absolute by their leading separator, case significant.
             Case{"\\home\\u\\a.bmp", "\\home\\u\\album", "a.bmp"},
             Case{"\\home\\U\\a.bmp", "\\home\\u\\album", "..\\U\\a.bmp"},
             Case{"\\a.bmp", "\\album", "\\a.bmp"},
             Case{"\\x\\a.bmp", "\\home\\u\\album", "\\x\\a.bmp"},
             Case{"a.bmp", "album", "a.bmp"},
         }) {
        EXPECT_EQ(CThumbnailVec::RelativePath(c.path, c.collection), c.stored) << c.path << " in " << c.collection;
    }
}

TEST(ThumbnailVecPaths, ResolvedForm)
{
    struct Case {
        const char* stored;
        const char* collection;
        const char* path;
    };
    // The folder of the collection is put in front of a relative path, and an absolute one is
    // returned unchanged. One leading ".." is folded into the folder; a second stays in the
    // result, as in C:\a\..\c.bmp. If the folder has no parent to step to, as with C:\album, the
    // stored text comes back as it is.
    for (const Case& c : {
             Case{"a.bmp", "C:\\pics\\album", "C:\\pics\\a.bmp"},
             Case{"sub\\b.bmp", "C:\\pics\\album", "C:\\pics\\sub\\b.bmp"},
             Case{"..\\c.bmp", "C:\\pics\\album", "C:\\c.bmp"},
             Case{"D:\\d.bmp", "C:\\pics\\album", "D:\\d.bmp"},
             Case{"\\home\\u\\a.bmp", "C:\\pics\\album", "\\home\\u\\a.bmp"},
             Case{"..\\..\\c.bmp", "C:\\a\\b\\album", "C:\\a\\..\\c.bmp"},
             Case{"..\\c.bmp", "C:\\album", "..\\c.bmp"},
             Case{"a.bmp", "album", "a.bmp"},
         }) {
        EXPECT_EQ(CThumbnailVec::ResolvePath(c.stored, c.collection), c.path) << c.stored << " in " << c.collection;
    }
}

TEST(ThumbnailVecPaths, NoLengthLimit)
{
    std::string folder = "\\" + std::string(1500, 'f');
    std::string collection = folder + "\\album";
    // The full path has 1501 + 5 + 1204 = 2710 characters, and the stored form 1208. A fixed
    // buffer of a usual path length would cut both.
    std::string path = folder + "\\sub\\" + std::string(1200, 'p') + ".bmp";
    std::string stored = CThumbnailVec::RelativePath(path, collection);
    EXPECT_EQ(stored, "sub\\" + std::string(1200, 'p') + ".bmp");
    EXPECT_EQ(CThumbnailVec::ResolvePath(stored, collection), path);
}

// Supplies three pictures placed around the album: one in its folder, one in a subfolder and one
// in the parent, so that each kind of relative path occurs. Their sizes differ to make the
// thumbnails distinguishable.
class ThumbnailVecTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir.File("pics/sub"));
        ASSERT_TRUE(SavePicture(a, 40, 20, 8));
        ASSERT_TRUE(SavePicture(b, 30, 30, 8));
        ASSERT_TRUE(SavePicture(c, 20, 40, 24));
    }

    // A collection file holding a, b and c with relative paths: a collection
    // writes relative paths against the file it was loaded from.
    void WriteAlbum()
    {
        {
            CThumbnailVec vec;
            ASSERT_EQ(vec.Add(a.c_str()), 1);
            ASSERT_EQ(vec.Add(b.c_str()), 1);
            ASSERT_EQ(vec.Add(c.c_str()), 1);
            vec.m_strName = "holiday";
            ASSERT_EQ(vec.Save(album.c_str()), 1);
        }
        CThumbnailVec vec;
        // Loading gives the collection its own path, which the save on the next line needs to turn
        // the absolute paths into relative ones.
        ASSERT_EQ(vec.Load(album.c_str()), 1);
        ASSERT_EQ(vec.Save(album.c_str()), 1);
    }

    // Declared first because members are initialised in this order and the paths below are built
    // from the folder.
    testsupport::TempDir m_dir;
    std::string a = m_dir.File("pics/a.bmp");
    std::string b = m_dir.File("pics/sub/b.bmp");
    std::string c = m_dir.File("c.bmp");
    std::string album = m_dir.File("pics/album");
};

TEST_F(ThumbnailVecTest, NewCollectionFileLayout)
{
    CThumbnailVec vec;
    EXPECT_EQ(vec.m_strName, "noname");
    EXPECT_EQ(std::string(kThumbnailVecDefaultName), "noname");
    EXPECT_EQ(vec.m_bModified, 0);
    ASSERT_EQ(vec.Save(album.c_str()), 1);
    // Two leading bytes, the counted name and a closing 16-bit zero, 11 bytes in total.
    const std::vector<uint8_t> empty = {0x00, 0x01, 6, 'n', 'o', 'n', 'a', 'm', 'e', 0x00, 0x00};
    EXPECT_EQ(testsupport::ReadFileBytes(album), empty);

    ASSERT_EQ(vec.Add(a.c_str()), 1);
    EXPECT_EQ(vec.m_bModified, 1);
    ASSERT_EQ(vec.Save(album.c_str()), 1);
    EXPECT_EQ(vec.m_bModified, 0);
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(album);
    ASSERT_GT(bytes.size(), empty.size() + 4);
    // The first 9 bytes, up to the end of the name, are the same as in the empty file. Where that
    // had its closing zero there is now a 16-bit 1 announcing a record, and the zero has moved to
    // the end.
    EXPECT_TRUE(std::equal(empty.begin(), empty.end() - 2, bytes.begin()));
    EXPECT_EQ(bytes[9], 1);
    EXPECT_EQ(bytes[10], 0);
    EXPECT_EQ(bytes[bytes.size() - 2], 0);
    EXPECT_EQ(bytes[bytes.size() - 1], 0);
    EXPECT_EQ(vec.Save(m_dir.File("no/such/album").c_str()), 0);
}

TEST_F(ThumbnailVecTest, StoresRelativeBackslashPathsAndResolvesThem)
{
    WriteAlbum();
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(album);
    EXPECT_TRUE(Contains(bytes, Counted("holiday")));
    EXPECT_TRUE(Contains(bytes, Counted("a.bmp")));
    EXPECT_TRUE(Contains(bytes, Counted("sub\\b.bmp")));
    EXPECT_TRUE(Contains(bytes, Counted("..\\c.bmp")));
    // The folder is searched for in both separator styles, since the file stores backslashes and a
    // leftover absolute path would otherwise be missed.
    std::string stored = m_dir.Path();
    std::replace(stored.begin(), stored.end(), '/', '\\');
    EXPECT_FALSE(Contains(bytes, m_dir.Path()));
    EXPECT_FALSE(Contains(bytes, stored));

    CThumbnailVec vec;
    ASSERT_EQ(vec.Load(album.c_str()), 1);
    ASSERT_EQ(vec.m_thumbnails.size(), 3u);
    EXPECT_EQ(vec.m_strName, "holiday");
    EXPECT_EQ(vec.m_strPath, album);
    EXPECT_EQ(vec.m_bModified, 0);
    EXPECT_EQ(vec.m_thumbnails[0]->m_strPath, a);
    EXPECT_EQ(vec.m_thumbnails[1]->m_strPath, b);
    // The parent folder comes back through "..", which the file system resolves.
    EXPECT_TRUE(std::filesystem::equivalent(vec.m_thumbnails[2]->m_strPath, c));
    EXPECT_EQ(vec.m_thumbnails[0]->m_raster.m_nWidth, 200);
    // The picture is 20 x 40, so its width becomes 20 * 100 / 40 = 50, which also confirms that
    // the entries kept their order.
    EXPECT_EQ(vec.m_thumbnails[2]->m_raster.m_nWidth, 50);

    // Saving writes the stored form but leaves the paths in memory alone.
    ASSERT_EQ(vec.Save(album.c_str()), 1);
    EXPECT_EQ(vec.m_thumbnails[0]->m_strPath, a);
}

TEST_F(ThumbnailVecTest, AbsoluteHostPathsRoundTrip)
{
    // Never loaded: no folder to be relative to.
    CThumbnailVec vec;
    ASSERT_EQ(vec.Add(a.c_str()), 1);
    ASSERT_EQ(vec.Save(album.c_str()), 1);
    std::string stored = a;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    // Without a folder to measure from, the absolute path is stored with its separators turned
    // into backslashes, and loading turns them back.
    EXPECT_TRUE(Contains(testsupport::ReadFileBytes(album), Counted(stored)));
    CThumbnailVec back;
    ASSERT_EQ(back.Load(album.c_str()), 1);
    ASSERT_EQ(back.m_thumbnails.size(), 1u);
    EXPECT_EQ(back.m_thumbnails[0]->m_strPath, a);
}

TEST_F(ThumbnailVecTest, MissingPicturesAreDroppedButTheFileIsNotRewritten)
{
    WriteAlbum();
    std::vector<uint8_t> before = testsupport::ReadFileBytes(album);
    std::filesystem::rename(b, b + ".away");
    {
        CThumbnailVec vec;
        ASSERT_EQ(vec.Load(album.c_str()), 1);
        EXPECT_EQ(vec.m_thumbnails.size(), 2u);
        // Dropping an absent picture while loading does not count as a change, so the destructor
        // at the end of this scope must not write.
        EXPECT_EQ(vec.m_bModified, 0);
    }
    // Compared after the collection is gone, so a save on destruction would be noticed.
    EXPECT_EQ(testsupport::ReadFileBytes(album), before);
    std::filesystem::rename(b + ".away", b);
    CThumbnailVec vec;
    ASSERT_EQ(vec.Load(album.c_str()), 1);
    EXPECT_EQ(vec.m_thumbnails.size(), 3u);
}

TEST_F(ThumbnailVecTest, MissingPicturesKeepTheirRecordsThroughChanges)
{
    WriteAlbum();
    std::filesystem::rename(b, b + ".away");
    {
        CThumbnailVec vec;
        ASSERT_EQ(vec.Load(album.c_str()), 1);
        ASSERT_EQ(vec.m_thumbnails.size(), 2u);
        ASSERT_EQ(vec.m_missing.size(), 1u);
        EXPECT_EQ(vec.m_missing[0]->m_strPath, b);
        // A copy takes the records of absent pictures along. Its flag is cleared below so that its
        // destructor leaves the file to the original.
        CThumbnailVec copy(vec);
        EXPECT_EQ(copy.m_missing.size(), 1u);
        copy.m_bModified = 0;
        // Any change rewrites the file, the picture that is away included.
        ASSERT_EQ(vec.Remove(0), 1);
    }
    std::filesystem::rename(b + ".away", b);
    {
        CThumbnailVec vec;
        ASSERT_EQ(vec.Load(album.c_str()), 1);
        ASSERT_EQ(vec.m_thumbnails.size(), 2u);
        EXPECT_TRUE(vec.m_missing.empty());
        // The first picture was removed and the absent one is written after those present, so the
        // order has changed from a, b, c to c, b.
        EXPECT_TRUE(std::filesystem::equivalent(vec.m_thumbnails[0]->m_strPath, c));
        EXPECT_EQ(vec.m_thumbnails[1]->m_strPath, b);
        // The 30 x 30 picture was away when the file was rewritten, so its 100-row thumbnail was
        // carried over from the old record.
        EXPECT_EQ(vec.m_thumbnails[1]->m_raster.m_nHeight, 100);
    }

    // Dropped on request: the next save leaves the record out.
    std::filesystem::rename(b, b + ".away");
    {
        CThumbnailVec vec;
        ASSERT_EQ(vec.Load(album.c_str()), 1);
        EXPECT_EQ(vec.m_bModified, 0);
        // Returns 1 for the single record given up and sets the flag; the second call finds
        // nothing to drop. The end of the scope then saves the album without that record.
        EXPECT_EQ(vec.DropMissing(), 1);
        EXPECT_EQ(vec.m_bModified, 1);
        EXPECT_EQ(vec.DropMissing(), 0);
    }
    // The picture is back before the last load, so its absence from the result means the record is
    // gone and not merely that the file was missing.
    std::filesystem::rename(b + ".away", b);
    CThumbnailVec vec;
    ASSERT_EQ(vec.Load(album.c_str()), 1);
    EXPECT_EQ(vec.m_thumbnails.size(), 1u);
}

TEST_F(ThumbnailVecTest, ChangedCollectionSavesItselfOnDestruction)
{
    WriteAlbum();
    {
        CThumbnailVec vec;
        ASSERT_EQ(vec.Load(album.c_str()), 1);
        ASSERT_EQ(vec.Remove(0), 1);
        EXPECT_EQ(vec.m_bModified, 1);
    }
    // A fresh object reads the album, so the count of two comes from what the destructor wrote.
    CThumbnailVec vec;
    ASSERT_EQ(vec.Load(album.c_str()), 1);
    ASSERT_EQ(vec.m_thumbnails.size(), 2u);
    EXPECT_EQ(vec.m_thumbnails[0]->m_strPath, b);
}

TEST_F(ThumbnailVecTest, LoadAppendsAndCopiesAreDeep)
{
    WriteAlbum();
    CThumbnailVec vec;
    ASSERT_EQ(vec.Add(a.c_str()), 1);
    ASSERT_EQ(vec.Load(album.c_str()), 1);
    // One added entry plus three loaded ones. The first picture now appears twice, as duplicates
    // are not merged.
    EXPECT_EQ(vec.m_thumbnails.size(), 4u);
    // Loading does not clear a change made earlier, so the added entry still counts as unsaved.
    EXPECT_EQ(vec.m_bModified, 1);

    CThumbnailVec copy(vec);
    ASSERT_EQ(copy.m_thumbnails.size(), 4u);
    // Different objects behind the pointers mean that the copy owns its thumbnails, and either
    // collection can be destroyed first.
    EXPECT_NE(copy.m_thumbnails[0].get(), vec.m_thumbnails[0].get());
    EXPECT_EQ(copy.m_strName, "holiday");
    CThumbnailVec other;
    other = copy;
    EXPECT_EQ(other.m_thumbnails.size(), 4u);
    EXPECT_EQ(other.m_strPath, album);
    // Keep the album as written for the destructors.
    vec.m_bModified = copy.m_bModified = other.m_bModified = 0;
}

TEST_F(ThumbnailVecTest, RemoveChecksIndex)
{
    CThumbnailVec vec;
    EXPECT_EQ(vec.Remove(0), 0);
    ASSERT_EQ(vec.Add(a.c_str()), 1);
    ASSERT_EQ(vec.Add(b.c_str()), 1);
    // Cleared by hand so that the next checks can show that a refused index leaves the collection
    // unmarked.
    vec.m_bModified = 0;
    // Two entries allow the indexes 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(vec.Remove(2), 0);
    EXPECT_EQ(vec.Remove(-1), 0);
    EXPECT_EQ(vec.m_bModified, 0);
    EXPECT_EQ(vec.Remove(0), 1);
    ASSERT_EQ(vec.m_thumbnails.size(), 1u);
    EXPECT_EQ(vec.m_thumbnails[0]->m_strPath, b);
    EXPECT_EQ(vec.Add(m_dir.File("none.bmp").c_str()), 0);
}

TEST_F(ThumbnailVecTest, FileWithoutHeaderKeepsTheName)
{
    std::string file = m_dir.File("pics/bare");
    {
        std::unique_ptr<CThumbnail> t(CThumbnail::CreateThumbnail(a.c_str()));
        ASSERT_TRUE(t);
        t->m_strPath = "a.bmp";
        CFile f;
        ASSERT_TRUE(f.Open(file.c_str(), CFile::modeCreate | CFile::modeWrite));
        CArchive ar(&f, CArchive::store);
        // The file starts directly with the 16-bit 1 that precedes a record, skipping the two
        // leading bytes and the name. The closing zero after the record ends the list.
        ar << WORD(1);
        t->Serialize(ar);
        ar << WORD(0);
        ar.Close();
    }
    CThumbnailVec vec;
    ASSERT_EQ(vec.Load(file.c_str()), 1);
    EXPECT_EQ(vec.m_strName, "noname");
    ASSERT_EQ(vec.m_thumbnails.size(), 1u);
    // The stored "a.bmp" was resolved against the folder of the file just loaded.
    EXPECT_EQ(vec.m_thumbnails[0]->m_strPath, a);
    EXPECT_EQ(vec.Load(m_dir.File("none").c_str()), 0);
    // The path is replaced even when the load fails, so a later save measures relative paths from
    // the new location.
    EXPECT_EQ(vec.m_strPath, m_dir.File("none"));
}

TEST_F(ThumbnailVecTest, DamagedFileKeepsWhatWasReadAndReports)
{
    WriteAlbum();
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(album);
    // Cut inside the last record's image.
    bytes.resize(bytes.size() - 40);
    std::string damaged = m_dir.File("pics/damaged");
    testsupport::WriteFileBytes(damaged, bytes);
    CThumbnailVec vec;
    // Damage is reported by an exception and not by a return value of 0, so callers have to handle
    // both kinds of failure.
    EXPECT_THROW(vec.Load(damaged.c_str()), CArchiveException);
    // The two records read completely before the cut stay in the collection, and the broken third
    // is not added.
    ASSERT_EQ(vec.m_thumbnails.size(), 2u);
    EXPECT_EQ(vec.m_thumbnails[1]->m_strPath, b);
}

} // namespace
