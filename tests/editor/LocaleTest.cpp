// The toolkit's own texts in Korean: message-box buttons, the file dialogs
// and their overwrite question, the toolbar's name.
#include <functional>
#include <memory>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "EditorFixture.h"
#include "QtUiServices.h"
#include "RasterIO.h"

namespace {
using ModalStep = std::function<void(QWidget*)>;

// Runs each step on the next modal window that opens (a step may open the
// next one itself, as a file dialog opens its overwrite question). Each step
// waits on a timer of its own: a timer does not fire again while its own
// handler is still running a nested dialog.
void OnModals(std::vector<ModalStep> steps, size_t first = 0, QPointer<QWidget> previous = nullptr)
{
    if (first >= steps.size())
        return;
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, steps, first, previous] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == previous)
            return;
        timer->stop();
        timer->deleteLater();
        OnModals(steps, first + 1, modal);
        steps[first](modal);
    });
    timer->start(20);
}

// A key pressed in a modal window once it has the focus, as the window
// system gives it; a key sent earlier would miss the buttons' mnemonics.
void Press(QWidget* modal, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    if (!modal->isActiveWindow()) {
        modal->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(modal));
    }
    QTest::keyClick(modal, key, mods);
}

// Answers a message box with a key. A mnemonic clicks its button a moment
// later, as a mouse click looks; a key the box was too busy to take is
// pressed once more. A box still open then fails the test and is closed, so
// a fault never leaves the test waiting.
void Answer(QMessageBox* box, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QPointer<QMessageBox> guard(box);
    auto closed = [&] { return !guard || !guard->isVisible(); };
    Press(box, key, mods);
    if (QTest::qWaitFor(closed, 2000))
        return;
    Press(box, key, mods);
    if (!QTest::qWaitFor(closed, 5000)) {
        ADD_FAILURE() << "the key did not answer the box";
        guard->reject();
    }
}

QStringList ButtonTexts(QMessageBox* box)
{
    QStringList texts;
    for (QAbstractButton* b : box->buttons())
        texts << b->text();
    texts.sort();
    return texts;
}

// The Qt services for one test, the recorder again afterwards.
struct QtServicesInForce {
    explicit QtServicesInForce(RecordingUi& recorder) : m_recorder(recorder) { SetUiServices(&m_services); }
    ~QtServicesInForce() { SetUiServices(&m_recorder); }
    RecordingUi& m_recorder;
    CQtUiServices m_services;
};
} // namespace

TEST_F(EditorTest, SaveQuestionHasKoreanButtonsWithMnemonics)
{
    Start();
    QtServicesInForce qt(m_ui);
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int answer;
    };
    const Case cases[] = {
        {"Alt+Y", Qt::Key_Y, Qt::AltModifier, IDYES},
        {"Alt+N", Qt::Key_N, Qt::AltModifier, IDNO},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, IDCANCEL},
        {"Enter, the default", Qt::Key_Return, Qt::NoModifier, IDYES},
    };
    for (const Case& c : cases) {
        QStringList texts;
        QString title, text;
        OnModals({[&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            texts = ButtonTexts(box);
            title = box->windowTitle();
            text = box->text();
            Answer(box, c.key, c.mods);
        }});
        EXPECT_EQ(AfxMessageBox("변경 내용을 a.bmp에 저장하시겠습니까?", MB_YESNOCANCEL | MB_ICONQUESTION), c.answer)
            << c.what;
        EXPECT_EQ(texts, (QStringList{"아니요(&N)", "예(&Y)", "취소"})) << c.what;
        EXPECT_EQ(title, "Trimosaic");
        EXPECT_EQ(text, "변경 내용을 a.bmp에 저장하시겠습니까?");
    }
    // The editor's own message has the one button, in Korean too.
    QStringList texts;
    OnModals({[&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        texts = ButtonTexts(box);
        Answer(box, Qt::Key_Return);
    }});
    EXPECT_EQ(AfxMessageBox("파일을 열 수 없음"), IDOK);
    EXPECT_EQ(texts, QStringList{"확인"});
}

TEST_F(EditorTest, ToolbarIsNamedInTheWindowsMenu)
{
    Start();
    auto* window = static_cast<QMainWindow*>(m_frame->GetWidget());
    std::unique_ptr<QMenu> menu(window->createPopupMenu());
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    EXPECT_EQ(texts, QStringList{"도구 모음"});
}

TEST_F(EditorTest, OpenDialogOffersThePictureTypesWithEveryFileListedFirst)
{
    Start();
    QtServicesInForce qt(m_ui);
    QStringList filters;
    QString selected, accept;
    OnModals({[&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        selected = dialog->selectedNameFilter();
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
            if (QPushButton* open = buttons->button(QDialogButtonBox::Open))
                accept = open->text();
        Press(dialog, Qt::Key_Escape);
        if (dialog->isVisible())
            dialog->reject();
    }});
    Key(Qt::Key_O, Qt::ControlModifier);
    // Every type of the library's filter under its own label, in its order.
    QStringList labels;
    for (const auto& type : CFileDialog::ParseFilter(kRasterFileFilter))
        labels << QString::fromStdString(type.description);
    EXPECT_EQ(filters, labels);
    ASSERT_GE(filters.size(), 9);
    EXPECT_EQ(filters.mid(0, 8),
              (QStringList{"JPEG Files (*.JPG)", "TIFF Files (*.TIF)", "Bitmap Files (*.BMP)",
                           "Paint Brush Files (*.PCX)", "GIF Files (*.GIF)", "Portable binary bitmap (*.PBM)",
                           "Portable grey bitmap (*.PGM)", "Portable RGB bitmap (*.PPM)"}));
    EXPECT_EQ(filters.back(), "All Files (*.*)");
    EXPECT_EQ(selected, "All Files (*.*)");
    EXPECT_EQ(accept, "열기(&O)");
    EXPECT_TRUE(m_doc->m_Source.IsEmpty());
}

// The one way the picture itself is written: the user names it in the save
// dialog and says yes to replacing it.
TEST_F(EditorTest, SavingOverThePictureTakesTheOverwriteQuestion)
{
    std::string picture = HalvesPicture();
    auto bytes = testsupport::ReadFileBytes(picture);
    Start({picture});
    for (auto [x, y] : {std::pair{10, 10}, {190, 10}, {100, 90}})
        Click(x, y);
    QtServicesInForce qt(m_ui);

    struct Case {
        const char* what;
        QMessageBox::StandardButton button; // clicked in the overwrite question
        bool written;
    };
    for (const Case& c : {Case{"아니요", QMessageBox::No, false}, Case{"예", QMessageBox::Yes, true}}) {
        QString proposed, question;
        QStringList buttons;
        OnModals({[&](QWidget* modal) {
                      auto* dialog = qobject_cast<QFileDialog*>(modal);
                      ASSERT_NE(dialog, nullptr);
                      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                      ASSERT_NE(name, nullptr);
                      proposed = name->text();
                      // Set rather than typed, so no completion list takes the Enter.
                      name->setText("halves.bmp");
                      Press(dialog, Qt::Key_Return);
                      // Still open after a no: the user gives up.
                      if (dialog->isVisible())
                          Press(dialog, Qt::Key_Escape);
                      if (dialog->isVisible())
                          dialog->reject();
                  },
                  [&](QWidget* modal) {
                      auto* box = qobject_cast<QMessageBox*>(modal);
                      ASSERT_NE(box, nullptr);
                      question = box->text();
                      buttons = ButtonTexts(box);
                      QAbstractButton* button = box->button(c.button);
                      ASSERT_NE(button, nullptr);
                      QTest::mouseClick(button, Qt::LeftButton);
                      if (box->isVisible()) {
                          ADD_FAILURE() << "the click did not answer the box";
                          box->reject();
                      }
                  }});
        Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_EQ(proposed, "halves-mosaic.bmp") << c.what;
        EXPECT_TRUE(question.contains("halves.bmp")) << c.what << ": " << question.toStdString();
        EXPECT_EQ(buttons, (QStringList{"아니요(&N)", "예(&Y)"})) << c.what;
        EXPECT_EQ(testsupport::ReadFileBytes(picture) != bytes, c.written) << c.what;
        EXPECT_EQ(bool(m_doc->IsModified()), !c.written) << c.what;
    }
    CRaster saved;
    ASSERT_TRUE(LoadRaster(saved, picture.c_str()));
    EXPECT_TRUE(SamePixels(saved, m_doc->m_Display));
}
