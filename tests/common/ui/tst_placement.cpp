#include "common/ui/art/placement.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using ui::CentreOn;

Q_DECLARE_METATYPE(ui::CentreOn)

class TestPlacement : public QObject
{
    Q_OBJECT

private slots:
    void centred_data();
    void centred();
};

// The frame is centred, counted before the window system has framed the
// window: the offscreen platform frames windows too, so a frame left out
// shows.
void TestPlacement::centred_data()
{
    QTest::addColumn<CentreOn>("area");
    QTest::addColumn<bool>("owned");
    QTest::addColumn<Qt::WindowFlags>("flags");
    QTest::newRow("work area") << CentreOn::WorkArea << true << Qt::WindowFlags(Qt::Dialog);
    QTest::newRow("screen, no owner: another window's frame")
        << CentreOn::Screen << false << Qt::WindowFlags(Qt::Dialog);
    QTest::newRow("desktop") << CentreOn::Desktop << true << Qt::WindowFlags(Qt::Dialog);
    QTest::newRow("owner") << CentreOn::Owner << true << Qt::WindowFlags(Qt::Dialog);
    QTest::newRow("frameless: no frame")
        << CentreOn::Screen << false << Qt::WindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
}

void TestPlacement::centred()
{
    QFETCH(CentreOn, area);
    QFETCH(bool, owned);
    QFETCH(Qt::WindowFlags, flags);
    // The owner away from the middle of the screen.
    QWidget owner;
    owner.setGeometry(37, 53, 301, 203);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QWidget window(owned ? &owner : nullptr, flags);
    window.resize(121, 77);
    ui::centreWindow(&window, area);

    // Where a top-level window is moved is where its frame goes.
    const QSize extra = owner.frameGeometry().size() - owner.size();
    QVERIFY(!extra.isEmpty());
    const bool framed = !flags.testFlag(Qt::FramelessWindowHint);
    const QRect frame(window.pos(), window.size() + (framed ? extra : QSize(0, 0)));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect expected = area == CentreOn::WorkArea  ? screen->availableGeometry()
                           : area == CentreOn::Screen  ? screen->geometry()
                           : area == CentreOn::Desktop ? screen->virtualGeometry()
                                                       : owner.frameGeometry();
    const QPoint offset = frame.center() - expected.center();
    QVERIFY2(offset.manhattanLength() <= 1,
             qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
}

QTEST_MAIN(TestPlacement)
#include "tst_placement.moc"
