// The real application binary on a real X server (Xvfb): text copied in the editor outlives
// the application. A desktop's clipboard manager keeps the clipboard once its owner is gone,
// but only when the owner hands its contents over on the way out; here a small clipboard
// manager written with plain xcb owns CLIPBOARD_MANAGER and, when asked to save the
// clipboard (SAVE_TARGETS), fetches the clipboard's text from its owner.

#include "ChildHome.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <xcb/xcb.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>

#include <gtest/gtest.h>

namespace {

// Xvfb on the first free display number, which it chooses and prints itself.
class VirtualDisplay
{
public:
    // With -displayfd 1, Xvfb picks a free display number and writes it to its standard output
    // once it is ready. That line is the only sign that the server can be used.
    VirtualDisplay()
    {
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("1280x900x24")});
        // If the process never starts, m_name stays empty and the test skips.
        if (!m_server.waitForStarted(10000))
            return;
        QElapsedTimer timer;
        timer.start();
        // This waits at most 20 s, and stops early if the server exits before printing its number.
        while (!m_server.canReadLine() && m_server.state() == QProcess::Running && timer.elapsed() < 20000)
            m_server.waitForReadyRead(100);
        if (m_server.canReadLine())
            m_name = QStringLiteral(":") + QString::fromLatin1(m_server.readLine().trimmed());
    }

    // The server gets a polite terminate first and is killed only if it is still running after 10
    // s. The last wait reaps it either way.
    ~VirtualDisplay()
    {
        m_server.terminate();
        if (!m_server.waitForFinished(10000))
            m_server.kill();
        m_server.waitForFinished(10000);
    }

    // Empty when the server did not start.
    QString name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    // Passing only_if_exists = 0 creates the atom when it is missing. A failed request yields
    // XCB_NONE, and free on a null reply does nothing.
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_NONE);
    std::free(reply);
    return atom;
}

// A clipboard manager: owns CLIPBOARD_MANAGER and, on a SAVE_TARGETS request, asks the
// clipboard's owner for its text as UTF8_STRING and keeps it, then answers the request.
class ClipboardManager
{
public:
    explicit ClipboardManager(const QString &display)
    {
        m_connection = xcb_connect(display.toLatin1().constData(), nullptr);
        // On a connection error the constructor returns before any thread starts, so owning()
        // stays false; the destructor still disconnects.
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // This invisible 1x1 window is the requestor of the clipboard conversion, and the owner's
        // answer is stored as a property on it.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        m_manager = internAtom(m_connection, "CLIPBOARD_MANAGER");
        m_saveTargets = internAtom(m_connection, "SAVE_TARGETS");
        m_clipboard = internAtom(m_connection, "CLIPBOARD");
        m_utf8 = internAtom(m_connection, "UTF8_STRING");
        m_kept = internAtom(m_connection, "NARVELO_TEST_KEPT");
        xcb_set_selection_owner(m_connection, m_window, m_manager, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_manager), nullptr);
        m_owning = owner && owner->owner == m_window;
        std::free(owner);
        // The thread starts last, so the window and every atom are already set when serve() reads
        // them.
        m_thread = std::thread([this] { serve(); });
    }

    ~ClipboardManager()
    {
        // serve() checks this flag at least every 50 ms. While awaitText() is running, though, the
        // join can take up to its 4 s limit.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        xcb_disconnect(m_connection);
    }

    bool owning() const { return m_owning; }

    std::string kept() const
    {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    void serve()
    {
        // Events are polled without blocking; when none are queued, poll sleeps on the socket for
        // up to 50 ms so a stop is noticed.
        pollfd pfd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (!m_stop && !xcb_connection_has_error(m_connection)) {
            xcb_generic_event_t *event = xcb_poll_for_event(m_connection);
            if (!event) {
                ::poll(&pfd, 1, 50);
                continue;
            }
            // The mask 0x7f clears the bit that marks events sent by another client, so those
            // count as well. Every other event is freed unread.
            if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                save(*reinterpret_cast<xcb_selection_request_event_t *>(event));
            std::free(event);
        }
    }

    void save(const xcb_selection_request_event_t &request)
    {
        bool saved = false;
        // Only SAVE_TARGETS on CLIPBOARD_MANAGER makes the manager fetch the clipboard; any other
        // request is answered with a refusal.
        if (request.selection == m_manager && request.target == m_saveTargets) {
            // This asks the CLIPBOARD owner to convert to UTF8_STRING into NARVELO_TEST_KEPT on
            // our window. The SAVE_TARGETS request stays unanswered until awaitText() returns, and
            // the answer arrives on this same thread.
            xcb_convert_selection(m_connection, m_window, m_clipboard, m_utf8, m_kept, XCB_CURRENT_TIME);
            xcb_flush(m_connection);
            saved = awaitText();
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        // A property of None tells the requestor that nothing was saved.
        notify.property = saved ? request.property : xcb_atom_t(XCB_NONE);
        // An empty event mask delivers the notify to the client that created the requestor window.
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&notify));
        xcb_flush(m_connection);
    }

    // The owner's answer to the conversion, read from this window's property.
    bool awaitText()
    {
        pollfd pfd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        QElapsedTimer timer;
        timer.start();
        // Events other than SelectionNotify that come in during the 4 s wait are dropped,
        // including any further selection request.
        while (timer.elapsed() < 4000 && !xcb_connection_has_error(m_connection)) {
            xcb_generic_event_t *event = xcb_poll_for_event(m_connection);
            if (!event) {
                ::poll(&pfd, 1, 50);
                continue;
            }
            const bool notified = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
            const xcb_atom_t property =
                notified ? reinterpret_cast<xcb_selection_notify_event_t *>(event)->property : xcb_atom_t(XCB_NONE);
            std::free(event);
            if (!notified)
                continue;
            // A property of None means the owner refused the conversion.
            if (property == XCB_NONE)
                return false;
            // delete = 1 removes the property once it is read. The length is counted in 32-bit
            // units, so at most 4 MiB is read.
            xcb_get_property_reply_t *reply = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 1, m_window, property, XCB_ATOM_ANY, 0, 1 << 20), nullptr);
            if (!reply)
                return false;
            // The lock is needed because kept() reads m_text from the test's thread while this one
            // writes it.
            const std::lock_guard lock(m_mutex);
            m_text.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                          size_t(xcb_get_property_value_length(reply)));
            std::free(reply);
            return true;
        }
        return false;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_manager = 0, m_saveTargets = 0, m_clipboard = 0, m_utf8 = 0, m_kept = 0;
    bool m_owning = false;
    // This is atomic because the destructor sets it from the test's thread while serve() reads it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::string m_text;
};

TEST(ClipboardAtQuit, CopiedTextReachesTheClipboardManager)
{
    const VirtualDisplay display;
    // Without Xvfb there is no X server, so the test skips instead of failing.
    if (display.name().isEmpty())
        GTEST_SKIP() << "Xvfb could not start, so there is no X server to run the application on";
    const ClipboardManager manager(display.name());
    // If some other client held CLIPBOARD_MANAGER, the application would hand its text to that
    // client rather than to this manager.
    ASSERT_TRUE(manager.owning());

    const ChildHome home(TestSupport::freshDir(QStringLiteral("clipboard")));
    home.writeSettings();
    const QString note = QStringLiteral("コピーした行\ncopied line");
    home.writeNote(note);

    QProcessEnvironment env = home.environment();
    // The child moves from offscreen to the virtual X server, and WAYLAND_DISPLAY is dropped so
    // nothing in the child points at a Wayland session.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display.name());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(NARVELO_BINARY), {});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(waitForLine(child, "ready", 60000)) << child.readAllStandardError().toStdString();

    // The count is in UTF-16 units: 6 Japanese characters, 1 newline and 11 for "copied line" give
    // "copied 18".
    child.write("copy\n");
    ASSERT_TRUE(waitForLine(child, "copied " + QByteArray::number(note.size()), 10000))
        << child.readAllStandardError().toStdString();
    // The application is made to quit by a signal, so the clipboard reaches the manager only if
    // the application hands it over on its way out.
    ASSERT_EQ(::kill(pid_t(child.processId()), SIGTERM), 0);
    ASSERT_TRUE(child.waitForFinished(30000));

    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    // toStdString encodes as UTF-8, which is how the UTF8_STRING bytes are kept.
    EXPECT_EQ(manager.kept(), note.toStdString());
}

} // namespace
