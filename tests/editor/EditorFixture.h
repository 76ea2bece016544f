#pragma once
// A running editor on the offscreen platform, with message boxes and file
// dialogs answered by the test.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "FrameWnd.h"
#include "TestSupport.h"
#include "TrimosaicApp.h"
#include "TrimosaicDoc.h"
#include "TrimosaicView.h"
#include "QtUiServices.h"
#include "UiServices.h"

struct RecordingUi : CHeadlessUiServices {
    struct Message {
        std::string text;
        std::string caption;
        UINT type;
    };
    struct Dialog {
        bool open;
        DWORD flags;
        std::string filter;
        std::string proposal;  // the file name the dialog starts with
        int filterIndex;       // the file type selected when it opens
        std::string directory; // the folder it starts in
    };
    std::vector<Message> messages;
    std::vector<Dialog> dialogs;
    // What the user picks in the next file dialogs; "" cancels.
    std::deque<std::string> choices;
    // The file type the user picks in the next dialog that is not cancelled; 0 leaves it.
    int filterChoice = 0;
    // What the user answers the next questions (boxes with more than OK);
    // a question nobody scripted is cancelled.
    std::deque<int> answers;

    int MessageBox(const char* text, const char* caption, UINT type) override
    {
        messages.push_back({text ? text : "", caption ? caption : "", type});
        if ((type & 0xF) == MB_OK)
            return IDOK;
        int answer = answers.empty() ? IDCANCEL : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return answer;
    }
    // The clipboard is Qt's, in this process on the offscreen platform.
    bool SetClipboardDib(const BYTE* data, size_t size) override { return qt.SetClipboardDib(data, size); }
    bool GetClipboardDib(std::vector<BYTE>& data) override { return qt.GetClipboardDib(data); }
    bool IsClipboardDibAvailable() override { return qt.IsClipboardDibAvailable(); }
    bool TakeClipboardFile(const std::function<bool(const BYTE*, size_t)>& take) override
    {
        return qt.TakeClipboardFile(take);
    }
    CQtUiServices qt;

    int RunFileDialog(CFileDialog& dialog) override
    {
        dialogs.push_back({dialog.m_bOpenFileDialog, dialog.m_dwFlags, dialog.m_strFilter, dialog.m_strPath,
                           dialog.m_nFilterIndex, dialog.m_strDirectory});
        std::string choice = choices.empty() ? std::string() : choices.front();
        if (!choices.empty())
            choices.pop_front();
        if (choice.empty())
            return IDCANCEL;
        dialog.m_strPath = choice;
        if (filterChoice)
            dialog.m_nFilterIndex = std::exchange(filterChoice, 0);
        return IDOK;
    }
};

struct Colour {
    int r, g, b;
    bool operator==(const Colour& o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream& operator<<(std::ostream& os, const Colour& c);

Colour PixelOf(const CRaster& raster, int x, int y);
Colour PixelOf(const QImage& image, int x, int y);
// Every pixel of a raster's picture equals the image's at the same place.
::testing::AssertionResult ShowsRaster(const QImage& image, const CRaster& raster);
bool SamePixels(const CRaster& a, const CRaster& b);

class EditorTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the editor with these command-line words.
    void Start(const std::vector<std::string>& args = {});
    // A 24-bit picture file drawn by colour(x, y).
    std::string MakePicture(const std::string& name, int w, int h, const std::function<Colour(int, int)>& colour);
    // The picture used by most tests: 200 x 100, red on the left half, blue on the right.
    std::string HalvesPicture();
    // The tests place clicks and read the screen as if the picture sat at the
    // top-left of the view: a picture smaller than the view is centred, and
    // OnScreen maps such a place to the client pixel that shows it, through
    // the view's own content origin.
    CPoint OnScreen(int x, int y) const;
    CPoint FromScreen(CPoint client) const;
    void Click(int x, int y);
    // A double-click at (x, y) of the view, through the window as the window
    // system delivers it, so Qt itself tells the second press apart.
    void DoubleClick(int x, int y);
    // Opens a menu of the menu bar by its Alt key and picks an item by its
    // mnemonic, as the keyboard does.
    void MenuKey(Qt::Key menu, Qt::Key item);
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier);
    // Paints the view now and returns what it shows, from the place OnScreen(0, 0)
    // on; beyond the view's edge, the window background.
    QImage Screen();

    testsupport::TempDir m_dir;
    RecordingUi m_ui;
    std::unique_ptr<CTrimosaicApp> m_app;
    CFrameWnd* m_frame = nullptr;
    CTrimosaicView* m_view = nullptr;
    CTrimosaicDoc* m_doc = nullptr;
};

constexpr Colour kRed{200, 30, 20};
constexpr Colour kBlue{20, 40, 210};
