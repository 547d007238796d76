// The file-open dialog: its filter, a pick and a cancel, driven through Qt's own dialog.
#include "app/services/file_dialog/qt_file_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <filesystem>
#include <fstream>

#include "async/spawn.h"
#include "async/virtual_loop.h"
#include "tests/support/qt_application.h"
#include "tests/support/temporary_folder.h"

namespace pellora {
namespace {

namespace fs = std::filesystem;

class FileDialog : public testing::Test {
 protected:
  // File dialogs are widgets, so a full QApplication has to exist before the first pick.
  static void SetUpTestSuite() { test_support::useQtApplication<QApplication>(); }

  // Starts a pick and returns where its outcome lands.
  void startPick() {
    // The picker and the outcome are parameters, not captures: a coroutine keeps its parameters in
    // its frame, while captures would die with the temporary lambda.
    spawn(loop_, [](QtFilePicker& p, std::optional<std::vector<PickedFile>>& out) -> Task<void> {
      std::vector<std::string> extensions{"pdf", "png", "jpg", "jpeg"};
      out = co_await p.pickFiles(std::move(extensions));
    }(picker_, picked_));
    ASSERT_NE(picker_.dialog(), nullptr);
  }

  VirtualLoop loop_;
  QtFilePicker picker_{loop_};
  std::optional<std::vector<PickedFile>> picked_;
};

TEST_F(FileDialog, OffersTheFourExtensionsAndExistingFilesOnly) {
  EXPECT_EQ(QtFilePicker::nameFilter({"pdf", "png", "jpg", "jpeg"}),
            "Labels (*.pdf *.png *.jpg *.jpeg)");
  startPick();
  EXPECT_EQ(picker_.dialog()->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(picker_.dialog()->nameFilters(), QStringList{"Labels (*.pdf *.png *.jpg *.jpeg)"});
  picker_.dialog()->reject();
  loop_.runUntilIdle();
  // An unset value would mean the pick never ended; a cancel ends it with an empty list.
  ASSERT_TRUE(picked_.has_value());
  EXPECT_TRUE(picked_->empty()) << "cancel picks nothing";
}

TEST_F(FileDialog, APickedFileComesWithItsNameSizeAndPath) {
  const test_support::TemporaryFolder temporary("pellora-file-dialog");
  const fs::path& folder = temporary.path();
  // The temporary stream closes at the end of the statement, so all 15 bytes are on disk before
  // the dialog looks.
  std::ofstream(folder / "label.pdf") << "%PDF-1.4 twelve";
  startPick();
  picker_.dialog()->setDirectory(QString::fromStdString(folder.string()));
  picker_.dialog()->selectFile("label.pdf");
  // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the file
  // dialog's own version still runs.
  static_cast<QDialog*>(picker_.dialog())->accept();  // as the Open button does
  loop_.runUntilIdle();
  ASSERT_TRUE(picked_.has_value());
  ASSERT_EQ(picked_->size(), 1u);
  EXPECT_EQ((*picked_)[0].name, "label.pdf");
  EXPECT_EQ((*picked_)[0].size, 15u);
  // Both sides are made canonical, so a temporary folder reached through a link still compares
  // equal.
  EXPECT_EQ(fs::canonical((*picked_)[0].path), fs::canonical(folder / "label.pdf"));
}

}  // namespace
}  // namespace pellora
