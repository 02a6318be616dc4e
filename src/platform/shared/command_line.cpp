// The command line of quelvor-cli on CLI11.
#include "platform/command_line.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace quelvor::platform {

// Builds a fresh CLI11 app on each call; help, version and parse errors come back as an outcome
// with text instead of ending the process, so the caller chooses what to print and the exit code.
ParsedCommandLine parse_command_line(int argc, const char* const* argv,
                                     const CommandLineTexts& texts) {
  CLI::App app(std::string(texts.description), "quelvor-cli");
  app.footer(std::string(texts.footer));
  app.get_formatter()->column_width(22);
  app.get_formatter()->label("Usage", "用法");
  app.get_formatter()->label("OPTIONS", "选项");
  app.get_formatter()->label("Positionals", "参数");
  app.get_formatter()->label("REQUIRED", "（必需）");
  // The TEXT label is blanked so options typed as plain text show no type name in the help.
  app.get_formatter()->label("TEXT", "");
  // Options added after this line go into the group that carries the relabelled OPTIONS heading.
  app.option_defaults()->group("选项");
  app.set_help_flag("-h,--help", "显示本说明");
  app.set_version_flag("--version", std::string(texts.version), "显示版本");

  ParsedCommandLine parsed;
  CommandLineOptions& options = parsed.options;
  // The positional is required and takes several addresses, kept in the order given.
  app.add_option("BOOK_ADDRESS", options.addresses,
                 "书页的地址，例如 " + std::string(texts.default_site) +
                     "/books/896.html；可给多个，依次处理")
      ->required()
      ->type_name("");
  // Folder and site are read into locals and copied into the options only when given (see the
  // end), so an absent option leaves its field unset rather than empty.
  std::string folder;
  CLI::Option* folder_option =
      app.add_option("--folder", folder, "书的文件夹放在这个文件夹里（默认：当前文件夹）")
          ->type_name("DIR");
  std::string site;
  CLI::Option* site_option =
      app.add_option("--site", site,
                     "读取各集页面的网站地址前缀：http://主机[:端口]，末尾不带斜杠（默认：" +
                         std::string(texts.default_site) + "）")
          ->type_name("ORIGIN");
  app.add_flag("--wait", options.wait,
               "交完最后一集后，等下载管理器把每一集下完或失败，再列出结果；每一集都下载完成"
               "才以 0 退出");

  // CLI11 derives CallForHelp and CallForVersion from ParseError, so they must be caught before
  // the general ParseError clause or help and version would be reported as usage errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    parsed.outcome = ParsedCommandLine::Outcome::kShow;
    parsed.text = app.help();
    return parsed;
  } catch (const CLI::CallForVersion& version) {
    parsed.outcome = ParsedCommandLine::Outcome::kShow;
    // what() of the version exception carries the version text passed to set_version_flag.
    parsed.text = std::string(version.what()) + "\n";
    return parsed;
  } catch (const CLI::ParseError& error) {
    parsed.outcome = ParsedCommandLine::Outcome::kUsageError;
    parsed.text = std::string(error.what()) + "\n";
    return parsed;
  }
  // True only when the option appeared on the command line.
  if (*folder_option) options.folder = folder;
  if (*site_option) options.site = site;
  return parsed;
}

}  // namespace quelvor::platform
