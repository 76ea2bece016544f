// The history keeps thousands of clicks on a large picture, undoes them to
// the picture exactly, and says when the oldest steps go.
#include "EditorFixture.h"
#include "resource.h"

namespace {
constexpr const char* kDropped = "오래된 실행 취소 단계를 지웠습니다";
} // namespace

TEST_F(EditorTest, TwelveHundredClicksOnALargePictureAllUndo)
{
    // 12 MB on the screen: the clicks' saved bytes once filled the bound long before.
    const int w = 2400, h = 1800;
    Start({MakePicture("large.bmp", w, h, [](int x, int y) {
        return Colour{(x * 3 + y) % 256, (x ^ y) % 256, (x / 5 + y / 3) % 256};
    })});
    // Fitted, the clicks reach every part of the picture.
    m_frame->RunCommand(ID_VIEW_FIT);
    const int vw = int(w * m_view->GetZoom()) - 1, vh = int(h * m_view->GetZoom()) - 1;
    ASSERT_GT(vw, 100);
    uint32_t state = 7;
    auto next = [&] { return (state = state * 1103515245u + 12345u) >> 8; };
    std::vector<CRaster> shown;
    const int clicks = 1200;
    for (int i = 0; i < clicks; ++i) {
        Click(int(next() % uint32_t(vw)), int(next() % uint32_t(vh)));
        if (i % 300 == 0)
            shown.push_back(m_doc->m_Display);
    }
    EXPECT_EQ(m_view->Points().size(), size_t(clicks));
    EXPECT_LT(m_view->m_Model.HistoryBytes(), size_t(64) << 20);
    EXPECT_NE(m_frame->GetMessageText(), kDropped);
    int undone = 0;
    while (m_view->m_Model.CanUndo()) {
        m_frame->RunCommand(ID_EDIT_UNDO);
        ++undone;
        int left = clicks - undone;
        if (left % 300 == 1 && left / 300 < int(shown.size())) {
            EXPECT_TRUE(SamePixels(m_doc->m_Display, shown[size_t(left / 300)])) << left;
        }
    }
    EXPECT_EQ(undone, clicks);
    EXPECT_TRUE(m_view->Points().empty());
    EXPECT_TRUE(SamePixels(m_doc->m_Display, m_doc->m_Source));
}

TEST_F(EditorTest, DroppedHistoryIsSaidInTheStatusBar)
{
    Start({HalvesPicture()});
    m_view->m_Model.SetHistoryLimit(4096);
    int i = 0;
    while (m_frame->GetMessageText() != kDropped && i < 200) {
        Click(5 + (i * 37) % 190, 5 + (i * 53) % 90);
        ++i;
    }
    EXPECT_EQ(m_frame->GetMessageText(), kDropped);
    EXPECT_LT(i, 200);
    EXPECT_TRUE(m_view->m_Model.CanUndo()) << "the newest steps stay";
}
