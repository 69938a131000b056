// The pairing string leaves the device as a QR code or through the concealed clipboard.
#include "SettingsWorld.h"

#include "foundation/OneShotTimer.h"
#include "settings/CloudSyncQRCode.h"
#include "settings/ConcealedClipboard.h"
#include "settings/PairingSheet.h"
#include "sync/CloudSyncCredentials.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Generated credentials for a fixed relay address; each test takes one value and compares against
// that same value.
QString samplePairing()
{
    return CloudSyncCredentials::generate(QStringLiteral("wss://relay.example.net/v1/sync")).pairingString();
}

} // namespace

TEST(CloudSyncQRCode, DecodesBackToTheExactPairingString)
{
    const QString pairing = samplePairing();
    // Scale 8: each module is drawn as 8 × 8 pixels.
    const std::optional<QImage> image = CloudSyncQRCode::image(pairing, 8);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), image->height());
    EXPECT_EQ(image->width() % 8, 0);
    // Every module is 8 × 8 pixels, with a white quiet zone of four modules around it.
    const int modules = image->width() / 8 - 2 * CloudSyncQRCode::kQuietZone;
    EXPECT_EQ((modules - 17) % 4, 0) << "a QR code is 17 + 4·version modules wide";
    // Walks in from the left edge along the middle row and up from the bottom edge along the
    // middle column, checking that every pixel of the quiet zone is white.
    for (int i = 0; i < CloudSyncQRCode::kQuietZone * 8; ++i) {
        EXPECT_EQ(image->pixelColor(i, image->height() / 2), Qt::white);
        EXPECT_EQ(image->pixelColor(image->width() / 2, image->height() - 1 - i), Qt::white);
    }
    // The first pixel inside the quiet zone at the top left must be black.
    EXPECT_EQ(image->pixelColor(CloudSyncQRCode::kQuietZone * 8, CloudSyncQRCode::kQuietZone * 8), Qt::black)
        << "the finder pattern's corner";

    // Decoding needs zbarimg on the PATH; without it the test is skipped only after the geometry
    // checks above have run.
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbar.isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed: the decoding is NOT checked";
    const QString file = TestSupport::freshDir(QStringLiteral("qr")) + QStringLiteral("/code.png");
    ASSERT_TRUE(image->save(file));
    QProcess process;
    // --raw prints only the decoded data, and -Sbinary asks zbar not to convert the character set,
    // so the bytes can be compared as UTF-8.
    process.start(zbar, {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sbinary"), file});
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    QByteArray decoded = process.readAllStandardOutput();
    // zbarimg ends its output with a newline that is not part of the code.
    if (decoded.endsWith('\n'))
        decoded.chop(1);
    EXPECT_EQ(QString::fromUtf8(decoded), pairing);
}

TEST(CloudSyncQRCode, NothingForTextsItCannotHold)
{
    EXPECT_FALSE(CloudSyncQRCode::image(QString(5000, u'x'), 8)) << "longer than version 40 holds at level M";
    // An empty text gives no image, and neither does a scale of 0.
    EXPECT_FALSE(CloudSyncQRCode::image(QString(), 8));
    EXPECT_FALSE(CloudSyncQRCode::image(QStringLiteral("x"), 0));
    // 2000 characters still fit at scale 1, so the capacity of the code decides, not the size of
    // the image.
    EXPECT_TRUE(CloudSyncQRCode::image(QString(2000, u'x'), 1));
}

// The clipboard under the offscreen platform keeps its data in the process, which is all
// these cases need. The wait is ended by hand.
struct ConcealedClipboardTest : ::testing::Test
{
    // The factory records each timer it hands out, so tests can check its delay and fire it
    // themselves; the 50 ms wait is never actually waited for.
    ConcealedClipboardTest()
        : clipboard(
              [this] {
                  auto timer = std::make_unique<ManualOneShotTimer>();
                  timers.push_back(timer.get());
                  return timer;
              },
              std::chrono::milliseconds(50))
    {
        // Clearing in both constructor and destructor keeps one test's clipboard contents out of
        // the next.
        QGuiApplication::clipboard()->clear();
    }
    ~ConcealedClipboardTest() override { QGuiApplication::clipboard()->clear(); }

    QString text() const { return QGuiApplication::clipboard()->text(); }
    // Fires the first timer the factory made.
    void fire() const { timers.front()->fire(); }

    std::vector<ManualOneShotTimer *> timers;
    // Declared after timers, so the vector exists before the clipboard can call the factory and
    // outlives the clipboard on destruction.
    ConcealedClipboard clipboard;
};

TEST_F(ConcealedClipboardTest, CopiesTheSecretWithItsMarkersAndClearsItAfterTheWait)
{
    clipboard.copy(QStringLiteral("secret"));
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text(), "secret");
    // Two markers: the concealed type is present with an empty payload, and the password hint
    // carries the secret itself.
    EXPECT_TRUE(data->hasFormat(ConcealedClipboard::kConcealedType));
    EXPECT_EQ(data->data(ConcealedClipboard::kConcealedType), QByteArray());
    EXPECT_EQ(data->data(ConcealedClipboard::kPasswordHint), QByteArray("secret"));
    // One copy has made exactly one timer.
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers.front()->delay(), std::chrono::milliseconds(50));
    EXPECT_TRUE(clipboard.isWaiting());
    fire();
    // Firing empties the clipboard and ends the wait.
    EXPECT_EQ(text(), QString());
    EXPECT_FALSE(clipboard.isWaiting());
}

TEST_F(ConcealedClipboardTest, LeavesWhatWasCopiedMeanwhile)
{
    clipboard.copy(QStringLiteral("secret"));
    // Other text placed on the clipboard before the wait ends is left alone when the timer fires.
    QGuiApplication::clipboard()->setText(QStringLiteral("other"));
    fire();
    EXPECT_EQ(text(), "other");

    // The same text copied by someone else, without our marker, is theirs.
    clipboard.copy(QStringLiteral("secret"));
    QGuiApplication::clipboard()->setText(QStringLiteral("secret"));
    fire();
    EXPECT_EQ(text(), "secret");
}

TEST_F(ConcealedClipboardTest, ASecondCopyRestartsTheWait)
{
    clipboard.copy(QStringLiteral("first"));
    clipboard.copy(QStringLiteral("second"));
    EXPECT_EQ(text(), "second");
    ASSERT_TRUE(clipboard.isWaiting());
    fire();
    // One fire after the second copy clears "second".
    EXPECT_EQ(text(), QString());
}

TEST_F(ConcealedClipboardTest, TheQuitClearsAWaitingSecretOnly)
{
    clipboard.copy(QStringLiteral("secret"));
    // clearIfStillOurs clears at once, without the timer, and ends the wait.
    clipboard.clearIfStillOurs();
    EXPECT_EQ(text(), QString());
    EXPECT_FALSE(clipboard.isWaiting());

    clipboard.copy(QStringLiteral("secret"));
    QGuiApplication::clipboard()->setText(QStringLiteral("other"));
    clipboard.clearIfStillOurs();
    EXPECT_EQ(text(), "other");
    // Calling it again with nothing waiting changes nothing.
    clipboard.clearIfStillOurs();
    EXPECT_EQ(text(), "other");
}

TEST(PairingSheet, ShowsTheCodeCrispAtItsSizeAndCopiesThroughTheClipboard)
{
    QStringList copied;
    const QString pairing = samplePairing();
    // The callback receives what the copy button copies.
    PairingSheet sheet(pairing, [&](const QString &s) { copied << s; });
    sheet.show();
    EXPECT_EQ(sheet.width(), PairingSheet::kWidth);
    const QPixmap code = sheet.codePixmap();
    ASSERT_FALSE(code.isNull());
    // The code is 240 × 240 in device-independent pixels, whatever the device pixel ratio.
    EXPECT_EQ(code.deviceIndependentSize().toSize(), QSize(240, 240));
    // Only black and white: no smoothing between modules.
    const QImage pixels = code.toImage();
    // Samples every third pixel in both directions, with alpha masked off, and expects pure black
    // or pure white.
    for (int y = 0; y < pixels.height(); y += 3)
        for (int x = 0; x < pixels.width(); x += 3) {
            const QRgb c = pixels.pixel(x, y) & 0xFFFFFF;
            ASSERT_TRUE(c == 0 || c == 0xFFFFFF) << x << "," << y;
        }
    sheet.findChild<QAbstractButton *>("pairing.copy")->click();
    EXPECT_EQ(copied, QStringList{pairing});
    sheet.findChild<QAbstractButton *>("pairing.close")->click();
    // Close accepts the sheet and hides it.
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(PairingSheet, WithoutCredentialsNoImageAndNoCopy)
{
    QStringList copied;
    // With an empty pairing string there is no code to draw, and clicking copy never calls the
    // callback.
    PairingSheet sheet(QString(), [&](const QString &s) { copied << s; });
    sheet.show();
    EXPECT_TRUE(sheet.codePixmap().isNull());
    sheet.findChild<QAbstractButton *>("pairing.copy")->click();
    EXPECT_TRUE(copied.isEmpty());
}
