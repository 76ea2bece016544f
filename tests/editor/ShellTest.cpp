// The frame, the resource tables, settings, dialogs and printing.
#include <filesystem>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QDialog>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "AboutBox.h"
#include "EditorFixture.h"
#include "QtUiServices.h"
#include "StatusBar.h"
#include "resource.h"
#include "resources/TrimosaicResources.h"

namespace fs = std::filesystem;

namespace {
// Checks what surrounds the picture: menus, keys, texts, status bar, stored settings, dialogs,
// printing and the clipboard. Tests start the application through the fixture, send command
// numbers with RunCommand and look at the Qt widgets beneath the framework's frame through this
// function. A modal dialog blocks the call that opens it, so OnNextModal has to be armed before
// that call. Tests that need real dialogs put CQtUiServices in place of the recorder m_ui and set
// the recorder back at the end. Settings outlive a session, so tests that depend on them clear
// them first.
QMainWindow* Window(CFrameWnd* frame) { return static_cast<QMainWindow*>(frame->GetWidget()); }

// Runs check on the next modal window to appear, then closes it.
void OnNextModal(std::function<void(QWidget*)> check)
{
    // The function returns at once. A modal dialog runs an event loop of its own, and the timer
    // goes on firing inside it.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        QWidget* modal = QApplication::activeModalWidget();
        // No modal window is up yet, so the next tick looks again.
        if (!modal)
            return;
        // Stopped before check runs, because a check may process events and another tick would
        // then call it a second time. The timer is deleted later since it is still emitting its
        // signal here.
        timer->stop();
        timer->deleteLater();
        check(modal);
        // Closing the dialog lets the blocked caller go on. An ASSERT that fails inside check
        // leaves only check, so this point is reached all the same.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    });
    timer->start(20);
}
} // namespace

TEST_F(EditorTest, MenuHasItsTextsAndNumbers)
{
    QSettings settings("Local AppWizard-Generated Applications", "Trimosaic");
    // Recent files left by earlier sessions would change the File menu. The sync writes the
    // cleared state out before the application reads it.
    settings.clear();
    settings.sync();
    Start();
    QList<QAction*> top = Window(m_frame)->menuBar()->actions();
    ASSERT_EQ(top.size(), 4);
    EXPECT_EQ(top[0]->text(), "파일(&F)");
    EXPECT_EQ(top[1]->text(), "편집");
    EXPECT_EQ(top[2]->text(), "보기(&V)");
    EXPECT_EQ(top[3]->text(), "도움말(&H)");
    struct Item {
        const char* text; // null for a separator
        UINT id;
    };
    // One list for each popup, in menu order. The key shown beside an item is part of its text,
    // after the tab.
    const std::vector<std::vector<Item>> expected = {
        {{"열기(&O)...\tCtrl+O", ID_FILE_OPEN},
         {nullptr, 0},
         {"저장(&S)\tCtrl+S", ID_FILE_SAVE},
         {"다른 이름으로 저장(&A)...", ID_FILE_SAVE_AS},
         {"점 열기...", ID_FILE_OPEN_POINTS},
         {"점 저장...", ID_FILE_SAVE_POINTS},
         {"인쇄(&P)...\tCtrl+P", ID_FILE_PRINT},
         {"인쇄 미리 보기(&V)", ID_FILE_PRINT_PREVIEW},
         {"최근 파일", ID_FILE_MRU_FILE1},
         {nullptr, 0},
         {"종료(&X)", ID_APP_EXIT}},
        {{"clear all", ID_CLEAR_ALL},
         {"실행 취소\tCtrl+Z", ID_EDIT_UNDO},
         {"다시 실행\tCtrl+Y", ID_EDIT_REDO},
         {"복사\tCtrl+C", ID_EDIT_COPY},
         {"붙여넣기\tCtrl+V", ID_EDIT_PASTE},
         {nullptr, 0},
         {"자동 배치...", ID_EDIT_AUTO_PLACE}},
        {{"점 표시", ID_VIEW_POINTS},
         {"삼각형 테두리 표시", ID_VIEW_EDGES},
         {nullptr, 0},
         {"확대\tCtrl+=", ID_VIEW_ZOOM_IN},
         {"축소\tCtrl+-", ID_VIEW_ZOOM_OUT},
         {"실제 크기\tCtrl+1", ID_VIEW_ACTUAL_SIZE},
         {"창에 맞춤\tCtrl+0", ID_VIEW_FIT}},
        {{"Trimosaic 정보(&A)...", ID_APP_ABOUT}},
    };
    for (size_t m = 0; m < expected.size(); ++m) {
        QList<QAction*> items = top[int(m)]->menu()->actions();
        // Stops here on a different length, since the loop below indexes both lists.
        ASSERT_EQ(size_t(items.size()), expected[m].size()) << "popup " << m;
        for (size_t i = 0; i < expected[m].size(); ++i) {
            if (!expected[m][i].text) {
                EXPECT_TRUE(items[int(i)]->isSeparator()) << "popup " << m << " item " << i;
                continue;
            }
            EXPECT_EQ(items[int(i)]->text().toStdString(), expected[m][i].text);
            // The command number is stored on the action as a property. A missing one reads as 0
            // and so fails against the expected number.
            EXPECT_EQ(items[int(i)]->property("pxCommand").toUInt(), expected[m][i].id);
        }
    }
    // Qt would otherwise hide separators that follow each other or stand at either end of a menu.
    EXPECT_FALSE(top[0]->menu()->separatorsCollapsible());

    // As the menus open: the toggles are check items, off at first; what has
    // nothing to act on is greyed.
    for (QAction* menu : top)
        emit menu->menu()->aboutToShow();
    // The index counts separators as well: item(2, 3) is 확대, because the separator of that popup
    // is number 2.
    auto item = [&](int m, int i) { return top[m]->menu()->actions()[i]; };
    EXPECT_TRUE(item(2, 0)->isCheckable());
    EXPECT_FALSE(item(2, 0)->isChecked());
    EXPECT_TRUE(item(2, 1)->isCheckable());
    EXPECT_FALSE(item(1, 1)->isEnabled()) << "nothing to undo";
    EXPECT_FALSE(item(1, 2)->isEnabled()) << "nothing to redo";
    EXPECT_FALSE(item(2, 3)->isEnabled()) << "no picture to zoom";
    EXPECT_FALSE(item(0, 8)->isEnabled()) << "no recent file";
    EXPECT_TRUE(item(3, 0)->isEnabled());
    // One toggle and one point change the state. The menus are announced again afterwards, as the
    // checks and greying are brought up to date when a menu opens.
    m_frame->RunCommand(ID_VIEW_POINTS);
    Click(10, 10);
    for (QAction* menu : top)
        emit menu->menu()->aboutToShow();
    EXPECT_TRUE(item(2, 0)->isChecked());
    EXPECT_TRUE(item(1, 1)->isEnabled());
}

TEST_F(EditorTest, AcceleratorsCarryTheirCommands)
{
    Start();
    // The keys are compared as lists, so their order counts too.
    const std::pair<UINT, std::vector<std::string>> expected[] = {
        {ID_FILE_NEW, {"Ctrl+N"}},
        {ID_FILE_OPEN, {"Ctrl+O"}},
        {ID_FILE_SAVE, {"Ctrl+S"}},
        {ID_FILE_PRINT, {"Ctrl+P"}},
        {ID_EDIT_UNDO, {"Ctrl+Z", "Alt+Backspace"}},
        {ID_EDIT_CUT, {"Ctrl+X", "Shift+Del"}},
        {ID_EDIT_COPY, {"Ctrl+C", "Ctrl+Ins"}},
        {ID_EDIT_PASTE, {"Ctrl+V", "Shift+Ins"}},
        {ID_NEXT_PANE, {"F6"}},
        {ID_PREV_PANE, {"Shift+F6"}},
        {ID_EDIT_REDO, {"Ctrl+Y", "Ctrl+Shift+Z"}},
        {ID_VIEW_ZOOM_IN, {"Ctrl+=", "Ctrl++"}},
        {ID_VIEW_ZOOM_OUT, {"Ctrl+-"}},
        {ID_VIEW_ACTUAL_SIZE, {"Ctrl+1"}},
        {ID_VIEW_FIT, {"Ctrl+0"}},
    };
    size_t total = 0;
    for (const auto& [id, keys] : expected) {
        EXPECT_EQ(m_frame->GetAcceleratorKeys(id), keys) << id;
        total += keys.size();
    }
    // Nine commands with one key and six with two make 21. The sum is taken over the table above,
    // so a row dropped from it is noticed.
    EXPECT_EQ(total, 21u);
    // Cut and the pane commands have no handler anywhere on the route.
    for (UINT id : {ID_EDIT_CUT, ID_NEXT_PANE, ID_PREV_PANE})
        EXPECT_FALSE(m_frame->OnCmdMsg(id, true)) << id;
    for (UINT id :
         {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_SAVE_AS, ID_FILE_PRINT, ID_FILE_PRINT_PREVIEW, ID_CLEAR_ALL,
          ID_APP_ABOUT, ID_EDIT_UNDO, ID_EDIT_REDO, ID_EDIT_COPY, ID_EDIT_PASTE, ID_EDIT_AUTO_PLACE, ID_VIEW_POINTS,
          ID_VIEW_EDGES, ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_ACTUAL_SIZE, ID_VIEW_FIT})
        EXPECT_TRUE(m_frame->OnCmdMsg(id, true)) << id;
}

TEST_F(EditorTest, StringRowsPromptsAndTooltips)
{
    Start();
    // The first row is seven fields separated by line breaks, three of them empty, so its breaks
    // must all stay. The recent-file text is checked at both ends of a range of sixteen numbers.
    const std::pair<UINT, const char*> rows[] = {
        {IDR_MAINFRAME, "Trimosaic\n\nMeshwork\n\n\nTrimosaic.Document\nMeshwork Document"},
        {AFX_IDS_APP_TITLE, "Trimosaic"},
        {AFX_IDS_IDLEMESSAGE, "준비"},
        {ID_FILE_OPEN, "기존 문서를 엽니다\n열기"},
        {ID_APP_EXIT, "응용 프로그램을 종료하기 위해 문서를 저장할 것인지 묻습니다\n종료"},
        {ID_FILE_MRU_FILE1, "이 문서를 엽니다"},
        {ID_FILE_MRU_FILE1 + 15, "이 문서를 엽니다"},
        {ID_INDICATOR_EXT, "EXT"},
        {ID_INDICATOR_CAPS, "CAP"},
        {ID_INDICATOR_NUM, "NUM"},
        {ID_INDICATOR_SCRL, "SCRL"},
        {ID_INDICATOR_OVR, "OVR"},
        {ID_INDICATOR_REC, "REC"},
    };
    for (const auto& [id, text] : rows)
        EXPECT_EQ(AfxLoadString(id), text) << id;
    // A number without a row gives an empty string.
    EXPECT_EQ(AfxLoadString(ID_CLEAR_ALL), "");
    // The commands numbered here have prompts and tooltips of their own.
    for (UINT id : {ID_VIEW_POINTS, ID_VIEW_EDGES, ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_ACTUAL_SIZE, ID_VIEW_FIT,
                    ID_EDIT_AUTO_PLACE})
        EXPECT_FALSE(AfxExtractSubString(AfxLoadString(id), 1).empty()) << id;
    // The framework's prompts: a prompt, a newline, a tooltip.
    for (UINT id :
         {57600u, 57602u, 57603u, 57604u, 57605u, 57606u, 57607u, 57609u, 57632u, 57633u, 57634u, 57635u, 57636u,
          57637u, 57640u, 57641u, 57642u, 57643u, 57644u, 57653u, 57664u, 57680u, 57681u, 59392u, 59393u}) {
        std::string row = AfxLoadString(id);
        EXPECT_NE(row.find('\n'), std::string::npos) << id;
        EXPECT_FALSE(AfxExtractSubString(row, 1).empty()) << id;
    }

    EXPECT_EQ(m_frame->GetMessageText(), "준비");
    QList<QAction*> buttons = Window(m_frame)->findChild<QToolBar*>()->actions();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->toolTip(), "열기");
    EXPECT_EQ(buttons[0]->statusTip(), "기존 문서를 엽니다");
    // value(0) gives an invalid size when the icon has none, so a missing image fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(buttons[0]->icon().availableSizes().value(0), QSize(16, 15));
    // A prompt shows in the message pane while it lasts, then the idle text returns.
    buttons[0]->showStatusText(Window(m_frame));
    EXPECT_EQ(m_frame->GetMessageText(), "기존 문서를 엽니다");
    // An empty status tip is what Qt sends when the pointer leaves an item, and it brings the idle
    // text back.
    QStatusTipEvent done{QString()};
    QApplication::sendEvent(Window(m_frame), &done);
    EXPECT_EQ(m_frame->GetMessageText(), "준비");

    CStatusBar* status = m_frame->GetStatusBar();
    // The lock indicators, then the zoom, the picture's size and the counts.
    ASSERT_EQ(status->GetCount(), 7);
    EXPECT_EQ(status->GetItemID(0), ID_SEPARATOR);
    EXPECT_EQ(status->GetItemID(1), ID_INDICATOR_CAPS);
    EXPECT_EQ(status->GetItemID(2), ID_INDICATOR_NUM);
    EXPECT_EQ(status->GetItemID(3), ID_INDICATOR_SCRL);
    EXPECT_EQ(status->GetItemID(4), ID_INDICATOR_ZOOM);
    EXPECT_EQ(status->GetItemID(5), ID_INDICATOR_SIZE);
    EXPECT_EQ(status->GetItemID(6), ID_INDICATOR_COUNTS);
    EXPECT_EQ(m_frame->GetWindowText(), "제목없음 - Trimosaic");

    // A long message (a long file name's warning) is cut, and the window keeps its size.
    const int narrowest = Window(m_frame)->minimumSizeHint().width();
    const QSize size = Window(m_frame)->size();
    m_frame->SetMessageText(std::string(400, 'a') + ".jpg: 그림의 일부만 읽었습니다");
    // Lets a pending layout take place before the sizes are read. Otherwise a window about to grow
    // would still report its old size.
    QApplication::processEvents();
    EXPECT_EQ(Window(m_frame)->minimumSizeHint().width(), narrowest);
    EXPECT_EQ(Window(m_frame)->size(), size);
    // A line break in a file name does not make the bar two lines high.
    const int height = status->GetWidget()->minimumSizeHint().height();
    m_frame->SetMessageText("new\nline.jpg: 그림의 일부만 읽었습니다");
    QApplication::processEvents();
    // The line break is shown as a space.
    EXPECT_EQ(m_frame->GetMessageText(), "new line.jpg: 그림의 일부만 읽었습니다");
    EXPECT_EQ(status->GetWidget()->minimumSizeHint().height(), height);
}

// The framework's own texts answer where the application's table has no row;
// a row of the application's own comes first.
TEST_F(EditorTest, FrameworkTextsComeFromItsOwnRowsUnlessTheApplicationHasThem)
{
    Start();
    const std::pair<UINT, const char*> rows[] = {
        {AFX_IDS_UNTITLED, "제목없음"},
        {AFX_IDP_FAILED_TO_OPEN_DOC, "파일을 열 수 없음"},
        {AFX_IDP_FAILED_TO_SAVE_DOC, "파일을 저장할 수 없음"},
        {AFX_IDP_ASK_TO_SAVE, "변경 내용을 %1에 저장하시겠습니까?"},
        {AFX_IDP_FAILED_TO_START_PRINT, "인쇄할 수 없습니다"},
    };
    for (const auto& [id, text] : rows) {
        // Makes sure that the application's table has no such row, so the text found next can only
        // come from the framework's own rows.
        EXPECT_EQ(TrimosaicResources().strings.count(id), 0u) << id;
        EXPECT_EQ(AfxLoadString(id), text) << id;
    }

    // A copy is changed, so the application's tables stay as they are for the tests that follow.
    CResourceTables own = TrimosaicResources();
    own.strings[AFX_IDS_UNTITLED] = "Untitled";
    own.strings[1] = "%1-%1%";
    own.strings[2] = "%";
    // Puts the application's tables back even when an assertion leaves the test early. It is
    // declared after own and so destroyed before it, which keeps the framework from pointing at a
    // copy that is gone.
    struct Restore {
        ~Restore() { AfxSetResourceTables(&TrimosaicResources()); }
    } restore;
    AfxSetResourceTables(&own);
    // A new document takes its title from the untitled row, which now comes from the copy.
    m_frame->RunCommand(ID_FILE_NEW);
    EXPECT_EQ(m_frame->GetWindowText(), "Untitled - Trimosaic");

    // Only the row's %1 is replaced, never one the argument brings.
    const struct {
        UINT id;
        const char* arg;
        const char* text;
    } formats[] = {
        {AFX_IDP_ASK_TO_SAVE, "a.bmp", "변경 내용을 a.bmp에 저장하시겠습니까?"},
        {AFX_IDP_ASK_TO_SAVE, "", "변경 내용을 에 저장하시겠습니까?"},
        {AFX_IDP_ASK_TO_SAVE, "100%1.bmp", "변경 내용을 100%1.bmp에 저장하시겠습니까?"},
        {1, "x", "x-x%"},
        {2, "x", "%"},
        {3, "x", ""},
    };
    for (const auto& f : formats)
        EXPECT_EQ(AfxFormatString1(f.id, f.arg), f.text) << f.id << " " << f.arg;
}

TEST_F(EditorTest, SettingsKeepTheRecentFilesAndPreviewPages)
{
    QSettings settings("Local AppWizard-Generated Applications", "Trimosaic");
    settings.clear();
    settings.sync();
    std::string picture = HalvesPicture();
    Start({picture});
    m_app->m_nNumPreviewPages = 2;
    // Writes the settings as a normal exit does. The sync after it makes this QSettings object see
    // what the application stored.
    m_app->ExitInstance();
    settings.sync();
    // The list keeps absolute paths, so an entry does not depend on the folder the program was
    // started in.
    EXPECT_EQ(settings.value("Recent File List/File1").toString().toStdString(), fs::absolute(picture).string());
    EXPECT_FALSE(settings.contains("Recent File List/File2"));
    EXPECT_EQ(settings.value("Settings/PreviewPages").toInt(), 2);

    // Read back at the next start; four entries at most.
    m_app->ShutDown();
    // The old application is gone before the store is filled by hand, and Start then builds a new
    // one that reads it.
    m_app.reset();
    // File1 to File5 name /pictures/0.bmp to /pictures/4.bmp. The first four are kept, so index 3
    // is /pictures/3.bmp. None of them is created, so reading the list must not drop files that
    // are missing.
    for (int i = 0; i < 5; ++i)
        settings.setValue(QString("Recent File List/File%1").arg(i + 1), QString("/pictures/%1.bmp").arg(i));
    settings.sync();
    Start();
    ASSERT_EQ(m_app->GetRecentFiles().size(), 4u);
    EXPECT_EQ(m_app->GetRecentFiles()[3], "/pictures/3.bmp");
    EXPECT_EQ(m_app->m_nNumPreviewPages, 2);
}

TEST_F(EditorTest, AboutBoxIsLaidOutInDialogUnits)
{
    Start();
    CAboutBox about;
    // Builds the window without running it modally, so its layout can be measured directly.
    QDialog* dialog = about.CreateDialogWindow();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Trimosaic 정보");
    // QFontInfo tells the font really used, which may differ from the one asked for. The dialog
    // units are worked out from it.
    EXPECT_TRUE(QFontInfo(dialog->font()).family().contains("Nanum"))
        << QFontInfo(dialog->font()).family().toStdString();
    const CDialogRes& res = *AfxFindDialog(IDD_ABOUTBOX);
    // Expected sizes are mapped from the template's 235 x 55 units instead of being written in
    // pixels, which depend on the font.
    EXPECT_EQ(dialog->size(), CDialog::MapDialogRect(res, 0, 0, 235, 55).size());
    QPushButton* ok = dialog->findChild<QPushButton*>();
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "확인");
    EXPECT_TRUE(ok->isDefault());
    // The button ends at unit 178 + 50 = 228, which leaves 7 units to the right edge, the same as
    // above it.
    EXPECT_EQ(ok->geometry(), CDialog::MapDialogRect(res, 178, 7, 50, 14));
    QStringList texts;
    // Labels without a text are passed over.
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    EXPECT_TRUE(texts.contains("Trimosaic 버전 1.0"));
    // Dialog units follow the font: a wider font makes a wider box.
    CDialogRes wide = res;
    wide.pointSize = 18;
    EXPECT_GT(CDialog::MapDialogRect(wide, 0, 0, 235, 55).width(), dialog->width());

    // Reached by its command number and from the 도움말 menu, shown modally.
    bool shown = false;
    // Armed first, because RunCommand does not return until the box has been closed.
    OnNextModal([&](QWidget* modal) { shown = modal->windowTitle() == "Trimosaic 정보"; });
    m_frame->RunCommand(ID_APP_ABOUT);
    EXPECT_TRUE(shown);
    // value(3) gives null if the menu is shorter, and the assertion after it then stops the test.
    QAction* help = Window(m_frame)->menuBar()->actions().value(3);
    ASSERT_NE(help, nullptr);
    ASSERT_EQ(help->text(), "도움말(&H)");
    // Reset, or the result of the first way of opening would hide a failure of the second.
    shown = false;
    OnNextModal([&](QWidget* modal) { shown = modal->windowTitle() == "Trimosaic 정보"; });
    help->menu()->actions().value(0)->trigger();
    EXPECT_TRUE(shown);
}

TEST_F(EditorTest, MessageBoxOfTheQtServices)
{
    Start();
    SetUiServices(nullptr);
    // Lives only as long as this test, so the recorder has to be set back before the end.
    CQtUiServices services;
    SetUiServices(&services);
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    OnNextModal([&](QWidget* modal) {
        // What the box holds is copied out here, while it is still open.
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = int(box->buttons().size());
    });
    // The helper rejects the box. With OK as its only button Qt takes that as the escape button,
    // so the answer is IDOK.
    EXPECT_EQ(AfxMessageBox("파일을 열 수 없음"), IDOK);
    EXPECT_EQ(title, "Trimosaic");
    EXPECT_EQ(text, "파일을 열 수 없음");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, 1);
    SetUiServices(&m_ui);
}

TEST_F(EditorTest, FileDialogsOfTheQtServicesOfferTheLastFileAgain)
{
    Start();
    SetUiServices(nullptr);
    CQtUiServices services;
    SetUiServices(&services);
    testsupport::TempDir dir;
    // The files only have to exist for the dialog to list them, so two bytes are enough.
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        testsupport::WriteFileBytes(dir.File(name), {'B', 'M'});
    for (bool open : {true, false}) {
        SCOPED_TRACE(open ? "open" : "save");
        // As a dialog object stands after the user chose b.bmp in it.
        CFileDialog dialog(open, "JPG", nullptr, open ? OFN_HIDEREADONLY : OFN_OVERWRITEPROMPT,
                           "Bitmap Files (*.BMP)|*.BMP|All Files (*.*)|*.*||");
        // Set by hand because no user has chosen anything here; the dialog must start from this
        // folder and name.
        dialog.m_strPath = dir.File("b.bmp");
        dialog.m_strDirectory = dir.Path();
        QStringList offered;
        QString folder;
        OnNextModal([&](QWidget* modal) {
            auto* box = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(box, nullptr);
            offered = box->selectedFiles();
            folder = box->directory().absolutePath();
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        // The temporary folder may be reached through a link, so its resolved path is compared
        // with what the dialog reports.
        EXPECT_EQ(folder.toStdString(), std::filesystem::canonical(dir.Path()).string());
        // Checked before offered[0] is read.
        ASSERT_EQ(offered.size(), 1);
        EXPECT_EQ(std::filesystem::path(offered[0].toStdString()).filename(), "b.bmp");
    }
    SetUiServices(&m_ui);
}

TEST(QtUiServices, FilterTextBecomesQtNameFilters)
{
    // The input alternates labels and patterns separated by '|' and ends with a double one.
    // Several patterns are separated by ';' in it and by a space in Qt's form. An empty text gives
    // no filters at all.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        // Labels that end in their own patterns stay as written.
        {"Bitmap Files (*.BMP)|*.BMP|All Files (*.*)|*.*||", {"Bitmap Files (*.BMP)", "All Files (*.*)"}},
        {"Pictures|*.JPG;*.jpeg||", {"Pictures (*.JPG *.jpeg)"}},
        // Parentheses that are not the patterns make way for them.
        {"Old (*.OLD)|*.BMP||", {"Old (*.BMP)"}},
        {"", {}},
    };
    for (const auto& [filter, expected] : cases)
        EXPECT_EQ(CQtUiServices::ToQtFilters(filter), expected) << filter;
}

TEST_F(EditorTest, PrintedPageHasTheMosaicScaledToFitCentred)
{
    // Wider than the page's proportions: it spans the width, centred up and down.
    Start({MakePicture("wide.bmp", 1200, 800, [](int x, int) { return x < 600 ? kRed : kBlue; })});
    // At actual size one pixel of the picture is one on the screen, so the clicks below hit exact
    // corners.
    m_frame->RunCommand(ID_VIEW_ACTUAL_SIZE);
    m_view->ScrollToPosition(CPoint(0, 0));
    for (auto [x, y] : {std::pair{0, 0}, {1199, 0}, {0, 799}})
        Click(x, y);
    // Printing must not depend on the view. The zoom is set to a quarter, while the expected
    // places below are worked out from the page and the picture alone.
    m_view->SetZoom(0.25, CPoint(0, 0));
    QPrinter* printer = m_app->GetPrinter();
    std::string pdf = m_dir.File("page.pdf");
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(QString::fromStdString(pdf));
    printer->setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots an inch a dot is one point, so an A4 page is 595 x 842 dots.
    printer->setResolution(72);
    // Prints without showing the print dialog.
    m_frame->RunCommand(ID_FILE_PRINT_DIRECT);
    ASSERT_TRUE(fs::exists(pdf));

    // Ghostscript renders at the same 72 dots an inch and puts the page number into the name. A
    // file page-2.ppm would therefore betray a second page.
    auto run = testsupport::Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -o " +
                                testsupport::Shell(m_dir.File("page-%d.ppm")) + " " + testsupport::Shell(pdf));
    ASSERT_EQ(run.status, 0) << "ghostscript is needed to render the printed page";
    EXPECT_FALSE(fs::exists(m_dir.File("page-2.ppm"))) << "one page";
    testsupport::Rgb page;
    ASSERT_TRUE(testsupport::ParsePnm(testsupport::ReadFileBytes(m_dir.File("page-1.ppm")), page));
    ASSERT_EQ(page.width, 595);
    ASSERT_EQ(page.height, 842);
    auto at = [&](int x, int y) {
        // The pixels lie row after row with three bytes each.
        const uint8_t* p = &page.pixels[(size_t(y) * page.width + x) * 3];
        return Colour{p[0], p[1], p[2]};
    };
    // Scaling blends and rounds colours, so each channel may be off by up to 12.
    auto near = [](Colour a, Colour b) {
        return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
    };
    // 1200 x 800 scaled by 595 / 1200: 595 x 397 dots, from row 222 to 619.
    const double scale = 595.0 / 1200;
    // The paper left over is split evenly: (842 - 397) / 2 = 222 rows above the picture.
    const int top = (842 - 397) / 2;
    for (auto [x, y] : {std::pair{20, 770}, {1180, 790}, {300, 400}, {900, 420}, {600, 200}, {30, 30}}) {
        // Takes the middle of the source pixel. For (300, 400) that is 300.5 * 595 / 1200 =
        // 148.99, so column 148, and 400.5 * 595 / 1200 = 198.58, so row 222 + 198 = 420. The
        // samples lie on both sides of the triangle's long edge.
        int px = int((x + 0.5) * scale), py = top + int((y + 0.5) * scale);
        EXPECT_TRUE(near(at(px, py), PixelOf(m_doc->m_Display, x, y)))
            << x << ", " << y << " at " << px << ", " << py << ": " << at(px, py) << " vs "
            << PixelOf(m_doc->m_Display, x, y);
    }
    // Paper above and below, none beside.
    for (auto [x, y] : {std::pair{300, top - 3}, {300, 10}, {300, top + 400}, {10, 830}})
        EXPECT_EQ(at(x, y), (Colour{255, 255, 255})) << x << ", " << y;
    // Columns 1 and 593 are one dot in from the page's edges, 0 and 594, so the picture has to
    // reach across the full width.
    EXPECT_TRUE(near(at(1, top + 300), PixelOf(m_doc->m_Display, 2, 605)));
    EXPECT_TRUE(near(at(593, top + 300), PixelOf(m_doc->m_Display, 1197, 605)));
}

TEST_F(EditorTest, RecentFilesShowInTheFileMenuAndOpen)
{
    QSettings settings("Local AppWizard-Generated Applications", "Trimosaic");
    // The list is counted exactly below, so no entry may be left from earlier.
    settings.clear();
    settings.sync();
    Start();
    std::string first = MakePicture("first.bmp", 30, 20, [](int, int) { return kRed; });
    // The name contains an '&', which a menu would otherwise take as the mark of a mnemonic.
    std::string second = MakePicture("second & more.bmp", 40, 20, [](int, int) { return kBlue; });
    ASSERT_TRUE(m_app->OpenDocumentFile(first.c_str()));
    ASSERT_TRUE(m_app->OpenDocumentFile(second.c_str()));
    // A saved mosaic is a recent file too.
    std::string saved = m_dir.File("saved.bmp");
    m_ui.choices = {saved};
    m_frame->RunCommand(ID_FILE_SAVE_AS);
    ASSERT_TRUE(fs::exists(saved));
    ASSERT_EQ(m_app->GetRecentFiles().size(), 3u);
    // The newest file comes first: saved, second, first.
    EXPECT_EQ(m_app->GetRecentFiles()[0], fs::absolute(saved).string());

    QMenu* file = Window(m_frame)->menuBar()->actions()[0]->menu();
    // The recent entries are put into the menu when it is about to open.
    emit file->aboutToShow();
    QStringList texts;
    for (QAction* a : file->actions())
        if (a->isVisible() && !a->isSeparator())
            texts << a->text();
    // Seven fixed items, three recent files and 종료 make 11, so the recent files are at 7 to 9.
    ASSERT_EQ(texts.size(), 11);
    EXPECT_TRUE(texts[7].startsWith("&1 ")) << texts[7].toStdString();
    EXPECT_TRUE(texts[7].endsWith("saved.bmp"));
    EXPECT_TRUE(texts[8].endsWith("second && more.bmp")) << "an & shows as itself";
    EXPECT_TRUE(texts[9].startsWith("&3 "));
    EXPECT_EQ(texts[10], "종료(&X)");

    // The third entry opens the first picture.
    QAction* third = nullptr;
    // Searched by text because texts leaves out separators and hidden items, so its indexes do not
    // fit the menu's own.
    for (QAction* a : file->actions())
        if (a->text() == texts[9])
            third = a;
    ASSERT_NE(third, nullptr);
    third->trigger();
    EXPECT_EQ(m_doc->m_Source.m_nWidth, 30);
    // Opening an entry moves it to the front, so the order is now first, saved, second.
    EXPECT_EQ(m_app->GetRecentFiles()[0], fs::absolute(first).string());
    // One that is gone leaves the list.
    fs::remove(second);
    // Number 2 from the start is second.bmp, just deleted. The open fails, its entry goes and the
    // picture shown stays.
    m_frame->RunCommand(ID_FILE_MRU_FILE1 + 2);
    EXPECT_EQ(m_app->GetRecentFiles().size(), 2u);
    EXPECT_EQ(m_doc->m_Source.m_nWidth, 30);
}

TEST_F(EditorTest, WindowSizePlaceAndToolbarComeBackAtTheNextStart)
{
    QSettings settings("Local AppWizard-Generated Applications", "Trimosaic");
    settings.clear();
    settings.sync();
    Start();
    QMainWindow* window = Window(m_frame);
    window->resize(640, 430);
    window->move(37, 21);
    // Lets the new size and place take effect before the toolbar is switched.
    QApplication::processEvents();
    // The command toggles the toolbar, which is visible at a first start.
    m_frame->RunCommand(AFX_IDW_TOOLBAR);
    ASSERT_FALSE(window->findChild<QToolBar*>()->isVisible());
    // Read after the toolbar went, so the comparison uses the size the window really had at the
    // close.
    QSize size = window->size();
    // These calls follow an ordinary exit, from closing the frame to destroying the application,
    // so that the next Start depends on stored settings alone.
    m_frame->OnClose();
    m_app->ExitInstance();
    m_app->ShutDown();
    m_app.reset();

    Start();
    // The old pointer belonged to the first session's frame, so the window is fetched again.
    window = Window(m_frame);
    EXPECT_EQ(window->size(), size);
    EXPECT_EQ(window->pos(), QPoint(37, 21));
    EXPECT_FALSE(window->findChild<QToolBar*>()->isVisible()) << "the toolbar stays hidden";
}

TEST_F(EditorTest, PrintPreviewShowsWhatPrints)
{
    Start({MakePicture("wide.bmp", 1200, 800, [](int x, int) { return x < 600 ? kRed : kBlue; })});
    // Filled in by the check while the dialog is open, and read once RunCommand has returned.
    bool preview = false;
    QImage page;
    OnNextModal([&](QWidget* modal) {
        preview = qobject_cast<QPrintPreviewDialog*>(modal) != nullptr;
        if (auto* widget = modal->findChild<QPrintPreviewWidget*>()) {
            widget->fitInView();
            // The preview redraws for the new scale before it is captured.
            QApplication::processEvents();
            page = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        }
    });
    m_frame->RunCommand(ID_FILE_PRINT_PREVIEW);
    ASSERT_TRUE(preview);
    ASSERT_FALSE(page.isNull());
    // The page shows both halves of the picture, side by side, red on the left.
    auto near = [](QRgb p, Colour c) {
        return std::abs(qRed(p) - c.r) <= 24 && std::abs(qGreen(p) - c.g) <= 24 && std::abs(qBlue(p) - c.b) <= 24;
    };
    // Counts the pixels close to each colour and sums their columns, so that the average column of
    // each can be compared.
    int reds = 0, blues = 0;
    // The sums can outgrow an int: 3,000,000 pixels at an average column of 1000 give
    // 3,000,000,000, above 2,147,483,647.
    int64_t redX = 0, blueX = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            QRgb p = page.pixel(x, y);
            if (near(p, kRed))
                ++reds, redX += x;
            else if (near(p, kBlue))
                ++blues, blueX += x;
        }
    // Also keeps the divisions below from dividing by zero.
    ASSERT_GT(reds, 500);
    ASSERT_GT(blues, 500);
    EXPECT_LT(redX / reds, blueX / blues);
    // The halves are equally wide, so their counts may differ only by about a tenth, which leaves
    // room for blended edges.
    EXPECT_NEAR(double(reds) / blues, 1.0, 0.1);
}

TEST_F(EditorTest, ClipboardOfTheQtServicesCarriesAPackedBitmap)
{
    Start();
    // Used directly and not installed, so the recorder stays in place throughout.
    CQtUiServices services;
    // A 1 x 1 24-bit packed bitmap: header, one padded row.
    std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + 4, 0);
    // The fields are written by offset in little-endian order: header size at 0, width at 4,
    // height at 8, planes at 12, bits a pixel at 14 and image size at 20.
    PutLE32(&dib[0], 40);
    PutLE32(&dib[4], 1);
    PutLE32(&dib[8], 1);
    PutLE16(&dib[12], 1);
    PutLE16(&dib[14], 24);
    PutLE32(&dib[20], 4);
    // The colours are stored in the order blue, green, red, so this pixel is (30, 20, 10).
    dib[40] = 10, dib[41] = 20, dib[42] = 30;
    ASSERT_TRUE(services.SetClipboardDib(dib.data(), dib.size()));
    EXPECT_TRUE(services.IsClipboardDibAvailable());
    // On the system clipboard, where other programs can paste it from.
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat("image/bmp"));
    std::vector<BYTE> back;
    ASSERT_TRUE(services.GetClipboardDib(back));
    // The block has to come back unchanged, padding byte included and with no file header in
    // front.
    EXPECT_EQ(back, dib);
}
