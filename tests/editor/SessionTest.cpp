// A session with a picture: where Save writes, what the caption names, when
// the editor asks before a mosaic would be lost, and double-clicks.
#include <filesystem>
#include <functional>

#include <QWindow>

#include "EditorFixture.h"
#include "RasterIO.h"
#include "resource.h"

namespace fs = std::filesystem;

namespace {
// Drives the editor with keys, clicks and commands, and checks the document, the caption and the
// files on disk after each act. File dialogs and message boxes are answered by the recorder m_ui:
// a test fills choices and answers before the act, then reads from dialogs and messages what was
// asked. An empty choice means a cancelled dialog. Several tests are tables of steps or cases run
// by one loop. Where the steps share a session, each starts from the state the one before it left,
// so their order matters.
constexpr const char* kCannotSave = "파일을 저장할 수 없음";
// Compared for equality, so another set of buttons, another icon or an extra flag fails the test.
constexpr UINT kQuestion = MB_YESNOCANCEL | MB_ICONQUESTION;

// The name is the one the caption shows, not the file a save would write: for an unsaved mosaic of
// halves.bmp the question names halves.bmp, though the save dialog proposes halves-mosaic.bmp.
std::string Prompt(const std::string& name) { return "변경 내용을 " + name + "에 저장하시겠습니까?"; }
} // namespace

// Adds to the fixture what tests with several sessions or several pictures need.
class SessionTest : public EditorTest {
protected:
    // Ends the running session with the fixture's own TearDown and starts another in the same
    // test. The recorder is replaced in between, so that unused choices and old messages do not
    // reach the new session. Some tests call this before any Start, so TearDown has to cope with
    // nothing running. Files in m_dir stay.
    void Restart(const std::vector<std::string>& args)
    {
        TearDown();
        m_ui = RecordingUi();
        Start(args);
    }
    // Five points inside the 200 x 100 picture: a mosaic of several triangles.
    void Mosaic()
    {
        // Only the first pair is spelled out: it settles the type of the list, and the other
        // braces are converted to it.
        for (auto [x, y] : {std::pair{10, 10}, {190, 10}, {100, 90}, {50, 50}, {150, 60}})
            Click(x, y);
    }
    // Closing hides the window while m_frame can still be asked, so this tells a closed session
    // from a running one.
    bool WindowShown() const { return m_frame->GetWidget()->isVisible(); }
    // A picture of another size and type than the halves.
    std::string OtherPicture()
    {
        // The largest values are 119 * 2 = 238 and 79 * 3 = 237, so no colour leaves the range of
        // a byte. The width of 120 against 200 lets tests tell which picture is loaded.
        return MakePicture("other.pcx", 120, 80, [](int x, int y) { return Colour{x * 2, y * 3, 90}; });
    }
};

TEST_F(SessionTest, CtrlSAfterCommandLineOpenAsksAndNeverWritesThePicture)
{
    std::string picture = HalvesPicture();
    // Kept to show after each save that the opened picture itself was not written.
    auto bytes = testsupport::ReadFileBytes(picture);
    Start({picture});
    Mosaic();
    ASSERT_TRUE(m_doc->IsModified());

    // Cancelled: the dialog was shown, nothing was written.
    m_ui.choices = {""};
    Key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(m_ui.dialogs.size(), 1u);
    EXPECT_FALSE(m_ui.dialogs[0].open);
    // The proposal stays in the picture's folder and keeps its type but adds "-mosaic", so
    // accepting it unchanged does not overwrite the picture.
    EXPECT_EQ(m_ui.dialogs[0].proposal, m_dir.File("halves-mosaic.bmp"));
    EXPECT_EQ(m_ui.dialogs[0].filterIndex, 3) << "Bitmap Files, the type of the proposed name";
    EXPECT_EQ(testsupport::ReadFileBytes(picture), bytes);
    EXPECT_TRUE(m_doc->IsModified());
    // The star marks unsaved changes. A cancelled save leaves both the star and the picture's
    // name.
    EXPECT_EQ(m_frame->GetWindowText(), "*halves.bmp - Trimosaic");

    std::string first = m_dir.File("first.bmp");
    m_ui.choices = {first};
    Key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(m_ui.dialogs.size(), 2u);
    CRaster saved;
    // The file is loaded back from disk, so this checks what was written and not only that a save
    // was reported.
    ASSERT_TRUE(LoadRaster(saved, first.c_str()));
    EXPECT_TRUE(SamePixels(saved, m_doc->m_Display));
    EXPECT_FALSE(m_doc->IsModified());
    // A confirmed save renames the session: the caption names the target from here on and the star
    // is gone.
    EXPECT_EQ(m_frame->GetWindowText(), "first.bmp - Trimosaic");
    EXPECT_EQ(testsupport::ReadFileBytes(picture), bytes);

    // From now on Ctrl+S writes the confirmed target without asking.
    Click(120, 30);
    Key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(m_ui.dialogs.size(), 2u);
    ASSERT_TRUE(LoadRaster(saved, first.c_str()));
    EXPECT_TRUE(SamePixels(saved, m_doc->m_Display));
    EXPECT_EQ(testsupport::ReadFileBytes(picture), bytes);
    // Neither a question nor a failure message came up during the whole session.
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(SessionTest, CtrlSAfterASecondPictureAsksAgainAndLeavesTheFirstTargetAlone)
{
    Start({HalvesPicture()});
    Mosaic();
    std::string first = m_dir.File("first.bmp");
    m_ui.choices = {first};
    Key(Qt::Key_S, Qt::ControlModifier);
    auto firstBytes = testsupport::ReadFileBytes(first);
    // Two empty reads would compare equal, so the later checks on first.bmp mean something only if
    // it has bytes now.
    ASSERT_FALSE(firstBytes.empty());

    std::string other = OtherPicture();
    auto otherBytes = testsupport::ReadFileBytes(other);
    m_ui.choices = {other};
    Key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(m_ui.messages.empty()) << "the mosaic was saved: nothing to ask";
    EXPECT_EQ(m_frame->GetWindowText(), "other.pcx - Trimosaic");
    // An opened picture does not become the document's path. The path of the earlier save is
    // dropped as well, and so the next Ctrl+S has to ask.
    EXPECT_EQ(m_doc->GetPathName(), "");
    ASSERT_EQ(m_doc->m_Source.m_nWidth, 120);
    Click(60, 40);

    m_ui.choices = {""};
    Key(Qt::Key_S, Qt::ControlModifier);
    // Open and save dialogs are counted together: the first save, the open and now this one.
    ASSERT_EQ(m_ui.dialogs.size(), 3u) << "a new picture has no target yet";
    EXPECT_EQ(m_ui.dialogs[2].proposal, m_dir.File("other-mosaic.pcx"));
    // The filter follows the type of the proposed name: 4 for .pcx here, 3 for .bmp in the test
    // above.
    EXPECT_EQ(m_ui.dialogs[2].filterIndex, 4) << "Paint Brush Files";
    EXPECT_EQ(testsupport::ReadFileBytes(first), firstBytes);

    std::string second = m_dir.File("second.pcx");
    m_ui.choices = {second};
    Key(Qt::Key_S, Qt::ControlModifier);
    CRaster saved;
    ASSERT_TRUE(LoadRaster(saved, second.c_str()));
    EXPECT_TRUE(SamePixels(saved, m_doc->m_Display));
    // Neither the earlier target nor the second picture may change when the new target is written.
    EXPECT_EQ(testsupport::ReadFileBytes(first), firstBytes);
    EXPECT_EQ(testsupport::ReadFileBytes(other), otherBytes);
    EXPECT_EQ(m_frame->GetWindowText(), "second.pcx - Trimosaic");
}

TEST_F(SessionTest, CaptionNamesThePictureShown)
{
    Start();
    std::string halves = HalvesPicture(), other = OtherPicture();
    // One row of the table: act runs in the session that the rows before it left, and caption is
    // what the title bar must show afterwards.
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* caption;
    };
    const Step steps[] = {
        {"start", [] {}, "제목없음 - Trimosaic"},
        {"open",
         [&] {
             m_ui.choices = {halves};
             Key(Qt::Key_O, Qt::ControlModifier);
         },
         "halves.bmp - Trimosaic"},
        {"open that fails",
         [&] {
             // No such file is made, so the open fails after the dialog was answered. The picture
             // shown stays, and with it the caption.
             m_ui.choices = {m_dir.File("missing.bmp")};
             Key(Qt::Key_O, Qt::ControlModifier);
         },
         "halves.bmp - Trimosaic"},
        {"open cancelled",
         [&] {
             m_ui.choices = {""};
             Key(Qt::Key_O, Qt::ControlModifier);
         },
         "halves.bmp - Trimosaic"},
        {"another",
         [&] {
             m_ui.choices = {other};
             Key(Qt::Key_O, Qt::ControlModifier);
         },
         "other.pcx - Trimosaic"},
        {"saved",
         [&] {
             // Three points inside the 120 x 80 picture make a triangle. It is saved in the same
             // step, so the next open finds nothing to ask about; no answer is queued for such a
             // question.
             Click(5, 5);
             Click(100, 5);
             Click(50, 70);
             m_ui.choices = {m_dir.File("kept.bmp")};
             Key(Qt::Key_S, Qt::ControlModifier);
         },
         "kept.bmp - Trimosaic"},
        {"the first again",
         [&] {
             m_ui.choices = {halves};
             Key(Qt::Key_O, Qt::ControlModifier);
         },
         "halves.bmp - Trimosaic"},
        {"new", [&] { Key(Qt::Key_N, Qt::ControlModifier); }, "제목없음 - Trimosaic"},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(m_frame->GetWindowText(), step.caption) << step.what;
    }
}

TEST_F(SessionTest, ModifiedWhenTheShownPictureChanges)
{
    Start({HalvesPicture()});
    std::string target = m_dir.File("target.bmp");
    // modified is the flag expected after act, which may differ from the flag before it or confirm
    // that nothing changed it.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool modified;
    };
    // Each save brings the flag back to false, so the row after it shows whether that act alone
    // sets it. A press at (250, 50) is right of the 200 columns and must not, and neither must a
    // clear all once the plain picture is shown.
    const Step steps[] = {
        {"opened", [] {}, false},
        {"one point: a marker only, but undoable", [&] { Click(10, 10); }, true},
        {"saved with its marker",
         [&] {
             // The first save needs a name. The later ones queue none, because they go to the same
             // target.
             m_ui.choices = {target};
             Key(Qt::Key_S, Qt::ControlModifier);
         },
         false},
        {"two points", [&] { Click(190, 10); }, true},
        {"the first triangle", [&] { Click(100, 90); }, true},
        {"saved", [&] { Key(Qt::Key_S, Qt::ControlModifier); }, false},
        {"a press outside fills the same again", [&] { Click(250, 50); }, false},
        {"another point", [&] { Click(60, 40); }, true},
        {"saved to the target", [&] { Key(Qt::Key_S, Qt::ControlModifier); }, false},
        {"clear all after a mosaic", [&] { m_frame->RunCommand(ID_CLEAR_ALL); }, true},
        {"saved the plain picture", [&] { Key(Qt::Key_S, Qt::ControlModifier); }, false},
        {"clear all with nothing to clear", [&] { m_frame->RunCommand(ID_CLEAR_ALL); }, false},
        {"a mosaic again", [&] { Mosaic(); }, true},
        {"saved", [&] { Key(Qt::Key_S, Qt::ControlModifier); }, false},
        // The next picture starts without points: a press outside it does nothing.
        {"another picture",
         [&] {
             // The mosaic was saved in the row before, so no question comes. The press at (150,
             // 95) that follows would have hit the 200 x 100 picture but misses this one of 120 x
             // 80.
             m_ui.choices = {OtherPicture()};
             Key(Qt::Key_O, Qt::ControlModifier);
         },
         false},
        {"a press outside it", [&] { Click(150, 95); }, false},
        {"a press inside it", [&] { Click(50, 50); }, true},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(bool(m_doc->IsModified()), step.modified) << step.what;
    }
    EXPECT_EQ(m_ui.dialogs.size(), 2u) << "only the first save and the open asked for a name";
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(SessionTest, EveryWayOutAsksBeforeAMosaicIsLost)
{
    // Four ways out and five answers give twenty sessions, each started afresh with an unsaved
    // mosaic.
    std::string picture = HalvesPicture(), other = OtherPicture();
    auto pictureBytes = testsupport::ReadFileBytes(picture);
    struct Way {
        const char* name;
        std::function<void()> act;
        bool opensAPicture; // picks a picture in the open dialog before the question
        // Tells whether the way went through: a new document, the other picture, or a closed
        // window.
        std::function<bool()> done;
    };
    // The lambdas reach m_doc and m_frame through the fixture when they run, so one table serves
    // all the restarted sessions.
    const Way ways[] = {
        {"Ctrl+N", [&] { Key(Qt::Key_N, Qt::ControlModifier); }, false,
         [&] { return m_doc->GetTitle() == "제목없음"; }},
        {"Ctrl+O", [&] { Key(Qt::Key_O, Qt::ControlModifier); }, true, [&] { return m_doc->m_Source.m_nWidth == 120; }},
        {"종료 (Alt+F, X)", [&] { MenuKey(Qt::Key_F, Qt::Key_X); }, false, [&] { return !WindowShown(); }},
        {"window close", [&] { m_frame->GetWidget()->windowHandle()->close(); }, false, [&] { return !WindowShown(); }},
    };
    // goesOn and saves are separate because 아니요 leaves without saving, while a cancelled or failed
    // save must hold the user back.
    struct Answer {
        const char* name;
        int answer;
        const char* saveAs; // the save dialog's choice: "" cancels, null when no dialog comes
        bool goesOn;
        bool saves;
    };
    // The folder no/such/folder does not exist, so that save fails only after its dialog was
    // answered with a name.
    const Answer answers[] = {
        {"예", IDYES, "saved.bmp", true, true},
        {"예, save dialog cancelled", IDYES, "", false, false},
        {"예, save fails", IDYES, "no/such/folder/saved.bmp", false, false},
        {"아니요", IDNO, nullptr, true, false},
        {"취소", IDCANCEL, nullptr, false, false},
    };
    for (const Way& way : ways)
        for (const Answer& a : answers) {
            std::string what = std::string(way.name) + " / " + a.name;
            // A file left by an earlier round would make the check on whether this round saved
            // meaningless. Removing a file that is not there is no error.
            fs::remove(m_dir.File("saved.bmp"));
            Restart({picture});
            Mosaic();
            // A copy taken before the act, since the way out may replace the document's raster.
            CRaster mosaic(m_doc->m_Display);
            // The order of the queue is the order of the dialogs: the open dialog comes before the
            // question and the save dialog after it. For Ctrl+O with 예 the choices are other.pcx,
            // then saved.bmp.
            if (way.opensAPicture)
                m_ui.choices.push_back(other);
            if (a.saveAs)
                m_ui.choices.push_back(*a.saveAs ? m_dir.File(a.saveAs) : "");
            m_ui.answers = {a.answer};
            way.act();

            ASSERT_GE(m_ui.messages.size(), 1u) << what;
            EXPECT_EQ(m_ui.messages[0].text, Prompt("halves.bmp")) << what;
            EXPECT_EQ(m_ui.messages[0].type, kQuestion) << what;
            if (a.saveAs) {
                // With Ctrl+O the open dialog is counted too, and the save dialog is the last one
                // either way.
                ASSERT_EQ(m_ui.dialogs.size(), way.opensAPicture ? 2u : 1u) << what;
                EXPECT_EQ(m_ui.dialogs.back().proposal, m_dir.File("halves-mosaic.bmp")) << what;
            }
            // True only for the row with a name that cannot be written. A cancelled dialog has an
            // empty name and brings no second message.
            bool failed = a.saveAs && *a.saveAs && !a.saves;
            EXPECT_EQ(m_ui.messages.size(), failed ? 2u : 1u) << what;
            if (failed) {
                EXPECT_TRUE(m_ui.messages[1].text.starts_with(std::string(kCannotSave) + "\n")) << what;
            }
            EXPECT_EQ(way.done(), a.goesOn) << what;
            // Whatever holds the user back must leave the session as it was: window, unsaved flag,
            // pixels and caption.
            if (!a.goesOn) {
                EXPECT_TRUE(WindowShown()) << what;
                EXPECT_TRUE(m_doc->IsModified()) << what;
                EXPECT_TRUE(SamePixels(m_doc->m_Display, mosaic)) << what;
                EXPECT_EQ(m_frame->GetWindowText(), "*halves.bmp - Trimosaic") << what;
            }
            CRaster saved;
            EXPECT_EQ(fs::exists(m_dir.File("saved.bmp")), a.saves) << what;
            if (a.saves) {
                ASSERT_TRUE(LoadRaster(saved, m_dir.File("saved.bmp").c_str())) << what;
                // Compared with the copy, as by now the document may hold another picture or none.
                EXPECT_TRUE(SamePixels(saved, mosaic)) << what;
            }
            EXPECT_EQ(testsupport::ReadFileBytes(picture), pictureBytes) << what;
        }
}

TEST_F(SessionTest, NothingToLoseNothingAsked)
{
    // Each entry brings a session to a state with nothing unsaved. The closing below must then go
    // through without a question.
    const std::pair<const char*, std::function<void()>> setups[] = {
        {"no picture, points and triangles",
         [&] {
             Click(10, 10);
             Click(90, 20);
             Click(40, 80);
             Click(70, 70);
         }},
        {"a picture just opened", [] {}},
        {"a mosaic saved",
         [&] {
             Mosaic();
             m_ui.choices = {m_dir.File("saved.bmp")};
             Key(Qt::Key_S, Qt::ControlModifier);
         }},
        {"a mosaic given up for another picture",
         [&] {
             // The question about this mosaic is asked and answered with 아니요 within the setup, so
             // the session ends up with a fresh picture.
             Mosaic();
             m_ui.answers = {IDNO};
             m_ui.choices = {OtherPicture()};
             Key(Qt::Key_O, Qt::ControlModifier);
         }},
    };
    std::string picture = HalvesPicture();
    for (const auto& [what, setup] : setups) {
        // The label decides how the session starts: one that begins with "no picture" gets no
        // argument. Renaming that entry changes what is tested.
        Restart(std::string(what).starts_with("no picture") ? std::vector<std::string>{}
                                                            : std::vector<std::string>{picture});
        setup();
        // The last setup has already caused a message, so only the ones added by the close are
        // counted.
        size_t before = m_ui.messages.size();
        m_frame->GetWidget()->windowHandle()->close();
        EXPECT_EQ(m_ui.messages.size(), before) << what;
        EXPECT_FALSE(WindowShown()) << what;
    }
}

TEST_F(SessionTest, DoubleClickAddsOnePoint)
{
    Start({HalvesPicture()});
    DoubleClick(20, 20);
    ASSERT_EQ(m_view->Points().size(), 1u) << "the second press of a double-click adds nothing";
    // Two more single presses make the first triangle, shown in its average
    // colour with the markers gone.
    Click(180, 20);
    Click(60, 90);
    EXPECT_EQ(m_view->Points().size(), 3u);
    ASSERT_EQ(m_view->Triangles().size(), 1u);
    // A marker still drawn over the picture would make the screen differ from the raster.
    EXPECT_TRUE(ShowsRaster(Screen(), m_doc->m_Display));
    EXPECT_FALSE(SamePixels(m_doc->m_Display, m_doc->m_Source));

    // Presses that are not a double-click all count, at the same place too.
    QWidget* window = m_frame->GetWidget();
    CPoint shown = OnScreen(100, 50);
    // OnScreen gives a place within the view, but the clicks go to the top-level window, so the
    // point is mapped to the window's coordinates.
    QPoint at = m_view->GetWidget()->mapTo(window, QPoint(shown.x, shown.y));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    // Three points from before plus the two presses.
    EXPECT_EQ(m_view->Points().size(), 5u);
}
