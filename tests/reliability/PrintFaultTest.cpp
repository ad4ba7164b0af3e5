// Printing while the printing system is stopped: the client library is pointed at a server
// that is not there. Both print commands end silently after their confirmation, and the
// window goes on; the report keeps the picture it was given.
#include "ReliabilitySupport.h"
#include "app/Application.h"
#include "app/Principal.h"
#include "controls/ImageAdapter.h"
#include "controls/ImageColorizer.h"
#include "controls/MessageDialogs.h"
#include "printing/ImpressionImage.h"
#include "app/Windows.h"
#include "support/Answerers.h"
#include "support/TestSupport.h"
#include <QDir>
#include <QPrinterInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct DeadServer {
    const char* name;
    // The CUPS_SERVER value; "%1" is replaced by a scratch folder.
    const char* server;
};

void PrintTo(const DeadServer& s, std::ostream* os) { *os << s.name; }

const DeadServer kDeadServers[] = {
    {"SocketThatIsNotThere", "%1/cups.sock"},
    {"PortNobodyListensOn", "127.0.0.1:9"},
};

class StoppedPrintingSystem : public ::testing::TestWithParam<DeadServer> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Set before this process first talks to the printing system, which remembers it.
        QString server = QString::fromLatin1(GetParam().server);
        server.replace(QStringLiteral("%1"), dir_.path());
        qputenv("CUPS_SERVER", server.toLocal8Bit());
        errors.report = [this](const QString&, const QString& text) { reports_ << text; };
        messages.answer = [this](TMessageDialog& dialog) {
            questions_ << dialog.text();
            return int(mrYes);
        };
        windows_ = std::make_unique<TStartupWindows>(messages);
        form_ = &windows_->principal;
        report_ = &windows_->report;
    }

    template <class F>
    void Run(F&& command)
    {
        RunReported(
            [&] {
                command();
                return true;
            },
            errors);
    }

    QTemporaryDir dir_;
    QStringList reports_;
    QStringList questions_;
    TestMessageAnswers messages;
    TestErrorReports errors;
    std::unique_ptr<TStartupWindows> windows_;
    TPrincipalForm* form_ = nullptr;
    TQuickReportImage* report_ = nullptr;
};

} // namespace

TEST_P(StoppedPrintingSystem, PrintCommandsEndSilentlyAndTheWindowGoesOn)
{
    EXPECT_TRUE(QPrinterInfo::defaultPrinter().isNull()) << "a printer was found without a printing system";

    form_->Image1->PictureOriginal().SetGraphic(std::make_unique<TBitmap>(
        MakeBitmap(60, 40, [](int x, int y) { return std::uint32_t(x * 4) << 16 | std::uint32_t(y * 6); })));
    ASSERT_FALSE(form_->Image1->PictureAdjusted().Empty());
    Run([&] { form_->Image20Click(); });
    ASSERT_FALSE(form_->Image2->Picture().Empty());

    struct Command {
        const char* name;
        void (TPrincipalForm::*print)();
        int width;
    };
    for (const Command& c : {Command{"left", &TPrincipalForm::Image14Click, 60}, Command{"right", &TPrincipalForm::Image22Click, 60}}) {
        SCOPED_TRACE(c.name);
        questions_.clear();
        // The window through a local pointer: GCC 12 under -fsanitize=undefined reads `this`
        // from an unset register for a member-pointer call on a member's object.
        TPrincipalForm* target = form_;
        Run([&] { (target->*c.print)(); });
        EXPECT_EQ(questions_, QStringList{TPrincipalForm::PrintQuestion()}) << "the question still comes first";
        EXPECT_TRUE(reports_.isEmpty()) << reports_.join(u'|').toStdString();
        EXPECT_EQ(report_->QRImage1->Picture().Width(), c.width) << "the report keeps the picture it was given";
        EXPECT_FALSE(report_->Printing()) << "no job is left running";
    }
    EXPECT_FALSE(report_->Print()) << "nothing can have reached a printer";

    // The window goes on.
    Run([&] { form_->Image26Click(); });
    EXPECT_EQ(form_->Image2->Picture().Width(), 60);
    EXPECT_TRUE(reports_.isEmpty()) << reports_.join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cups, StoppedPrintingSystem, ::testing::ValuesIn(kDeadServers),
                         [](const auto& info) { return std::string(info.param.name); });
