// What assistive technology reads of the window: the accessibility tree of each page, walked
// through Qt's QAccessible as a screen reader walks it, names and roles of every control.
#include <QAccessible>
#include <QDBusConnection>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "app/ui/desktop_shell.h"
#include "app/ui/pellora_app.h"
#include "async/spawn.h"
#include "tests/ui/ui_fixture.h"

namespace pellora::ui {
namespace {

using namespace std::chrono_literals;

// Flattens the window's accessibility tree into a list of nodes and compares it with the roles and
// names each page must offer. `page` in the fixture switches the shell to a page, settles, walks
// the tree from the app window down and reports controls without a name. The tests hand the
// resulting list to `expectAll`, which looks up role and name pairs and prints the whole list
// beside a missing one. The last test leaves the tree aside and measures the settings page's
// scroll range.
struct Node {
  QAccessible::Role role;
  QString name;
  // The widget's own accessible name: on Linux a drop-down list reads as its current text and
  // is named through its label, so the name given to the widget is checked there.
  QString widgetName;
  bool disabled;
};

// Every node of the tree under `object` that is on screen, depth first.
void walk(QAccessibleInterface* node, std::vector<Node>& out) {
  // A child index can yield no interface, or one whose object has gone; such a branch is skipped.
  if (node == nullptr || !node->isValid()) return;
  const QAccessible::State state = node->state();
  // Returning here drops the children too, so a control inside a hidden part of the window cannot
  // satisfy a lookup.
  if (state.invisible) return;
  // Nodes need not be backed by a widget; for those the cast gives null and `widgetName` stays
  // empty.
  auto* widget = qobject_cast<QWidget*>(node->object());
  out.push_back({node->role(), node->text(QAccessible::Name),
                 widget ? widget->accessibleName() : QString(), bool(state.disabled)});
  for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), out);
}

std::vector<Node> tree(QWidget* root) {
  std::vector<Node> nodes;
  walk(QAccessible::queryAccessibleInterface(root), nodes);
  return nodes;
}

// Names must match exactly, and either of the two will do. An empty `name` therefore also matches
// a node that has a spoken name but no widget name.
bool has(const std::vector<Node>& nodes, QAccessible::Role role, const QString& name) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) {
    return n.role == role && (n.name == name || n.widgetName == name);
  });
}

std::string describe(const std::vector<Node>& nodes) {
  std::string text;
  for (const Node& n : nodes) {
    text += "  role " + std::to_string(int(n.role)) + " \"" + n.name.toStdString() + "\"" +
            (n.disabled ? " (disabled)" : "") + "\n";
  }
  return text;
}

// Roles a user acts on: each needs a name, or a screen reader says only "button".
bool isControl(QAccessible::Role role) {
  // Roles left out here, such as groupings, may stay nameless without failing `page`.
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ProgressBar:
    case QAccessible::PageTab:
    case QAccessible::Link:
      return true;
    default:
      return false;
  }
}

// `noBus_` must be declared before `app_`: members are built in declaration order, and the app
// takes the connection in its initializer.
class Accessibility : public UiTest {
 protected:
  // Nothing listens at this socket path, so the connection is a disconnected one and the test does
  // not depend on the desktop's session bus.
  Accessibility()
      : noBus_(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"),
                                             QStringLiteral("pellora-a11y-no-bus"))),
        app_(controller_, loop_, {noBus_, false, QPixmap()}) {
    app_.resize(1280, 720);
    app_.show();
    settle();
  }
  ~Accessibility() override {
    // Qt keeps connections by name for the whole process. Without this, the next test's
    // `connectToBus` would be handed the old entry under the same name.
    QDBusConnection::disconnectFromBus(QStringLiteral("pellora-a11y-no-bus"));
  }

  // A name of spaces counts as none. A drop-down list that reads as nothing but whose widget is
  // named "Label size" passes. The check does not stop the test, so one run reports each nameless
  // control on the page.
  std::vector<Node> page(int index) {
    app_.shell()->go(index);
    // The tree is read after settling, since the page switch may still have work queued on the
    // loop.
    settle();
    const std::vector<Node> nodes = tree(&app_);
    for (const Node& n : nodes) {
      if (isControl(n.role)) {
        EXPECT_FALSE(n.name.trimmed().isEmpty() && n.widgetName.trimmed().isEmpty())
            << "page " << index << ": a control of role " << int(n.role) << " has no name\n"
            << describe(nodes);
      }
    }
    return nodes;
  }

  QDBusConnection noBus_;
  PelloraApp app_;
};

using Expected = std::vector<std::pair<QAccessible::Role, QString>>;

// Failures here do not stop the test, so one run lists every missing pair.
void expectAll(const std::vector<Node>& nodes, const Expected& expected) {
  for (const auto& [role, name] : expected) {
    EXPECT_TRUE(has(nodes, role, name))
        << "no node of role " << int(role) << " named \"" << name.toStdString() << "\"\n"
        << describe(nodes);
  }
}

TEST_F(Accessibility, EveryPageNamesItsControlsAndHeadings) {
  // A label in the batch, and a search that found the chosen printer and one more.
  loop_.run(controller_.addTestLabel());
  const PrinterDevice chosen = choose(PrinterProfile::munbyn);
  bluetooth_.addPrinter(PrinterProfile::munbyn);
  loop_.run(controller_.findPrinters());
  loop_.run(controller_.selectDevice(chosen));
  // Fatal on purpose: the loop over `found()` further down would pass without checking anything if
  // the search came back empty.
  ASSERT_EQ(controller_.found().size(), 2u);
  const QString status = QStringLiteral("Printer, Ready · MUNBYN ITPP130B");

  // "Include Test label.png" is expected twice, as a button and as a check box. The role is part
  // of the match, so one cannot stand in for the other.
  expectAll(page(DesktopShell::kPrint), {{QAccessible::Heading, "Print labels"},
                                         {QAccessible::PushButton, "Print"},
                                         {QAccessible::PushButton, status},
                                         {QAccessible::PushButton, "Settings"},
                                         {QAccessible::PushButton, "Close"},
                                         {QAccessible::PushButton, "Add files"},
                                         {QAccessible::PushButton, "Clear"},
                                         {QAccessible::PushButton, "Include Test label.png"},
                                         {QAccessible::CheckBox, "Include Test label.png"},
                                         {QAccessible::Graphic, "Print preview for Test label.png"},
                                         {QAccessible::ComboBox, "Label size"},
                                         {QAccessible::SpinBox, "Copies"},
                                         {QAccessible::PushButton, "Print 1 label"}});

  // Kept in a variable because three checks read the same list.
  const auto printer = page(DesktopShell::kPrinter);
  expectAll(printer, {{QAccessible::Heading, "Printer"},
                      {QAccessible::Heading, "Model"},
                      {QAccessible::Heading, "Connection"},
                      {QAccessible::Heading, "Nearby printers"},
                      {QAccessible::Heading, "Print from other apps"},
                      {QAccessible::ComboBox, "Printer model"},
                      {QAccessible::PushButton, "Search again"}});
  // Each nearby printer is one button named by the printer; the other cards are plain groups.
  for (const PrinterDevice& device : controller_.found()) {
    EXPECT_TRUE(has(printer, QAccessible::PushButton, QString::fromStdString(device.name)))
        << device.name << "\n"
        << describe(printer);
  }
  // A null QString equals an empty one, so this looks for a grouping without a name.
  EXPECT_TRUE(has(printer, QAccessible::Grouping, QString()));

  expectAll(page(DesktopShell::kSettings), {{QAccessible::Heading, "Settings"},
                                            {QAccessible::Heading, "Labels"},
                                            {QAccessible::Heading, "Page fitting"},
                                            {QAccessible::Heading, "Print quality"},
                                            {QAccessible::ComboBox, "Label size"},
                                            {QAccessible::CheckBox, "Crop white margins"},
                                            {QAccessible::CheckBox, "Optimize for photos"},
                                            {QAccessible::Slider, "Darkness"},
                                            {QAccessible::Slider, "Speed"},
                                            {QAccessible::PushButton, "Prepare a test label"}});
}

TEST_F(Accessibility, ProgressBarsAreNamed) {
  loop_.run(controller_.addTestLabel());
  choose(PrinterProfile::munbyn, "latency=50");
  // Spawned rather than run to its end, so that the page can be read while labels are still being
  // sent. The assertion below confirms that 200 ms of loop time has not finished the job.
  spawn(loop_, controller_.printLabels());
  loop_.advance(200ms);
  ASSERT_TRUE(controller_.printing());
  expectAll(page(DesktopShell::kPrint), {{QAccessible::ProgressBar, "Sending labels"},
                                         {QAccessible::PushButton, "Stop printing"}});
  // The spawned job still uses the controller, so it gets loop time to end before the fixture is
  // destroyed.
  loop_.advance(10min);
}

// The whole window at its start size.
using WholeWindow = Accessibility;

TEST_F(WholeWindow, TheSettingsPageFitsTheStartWindowWithoutScrolling) {
  app_.resize(1280, 720);
  app_.shell()->go(DesktopShell::kSettings);
  settle();
  auto* area = app_.shell()->page(DesktopShell::kSettings)->findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  // A scroll bar's maximum is the content height less the viewport height, or 0 when the content
  // fits: 700 high in a viewport of 650 would give 50.
  EXPECT_EQ(area->verticalScrollBar()->maximum(), 0)
      << "the page is " << area->widget()->height() << " high in a viewport of "
      << area->viewport()->height();
}

}  // namespace
}  // namespace pellora::ui
