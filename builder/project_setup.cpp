/*
 * Reads the archive-wide setup, background and wizard tables into the Project. ParseSetup has to
 * run first: it fixes the code page that later conversions and font character sets use, and
 * defines the variables that later texts may refer to. It alone changes the Context; the other two
 * take it as const. ParseWizard stores fonts, sizes and images in the Project, but hands pages,
 * texts and options back in a WizardSpec, which ParsePart passes on to the parts.
 */
#include "builder/project_parse.h"

#include <cstdio>

namespace kestrin::builder::project_parse {

void ParseSetup(Context& ctx, const Table& s, Project& p) {
  s.Allow({"name", "version", "publisher", "output", "compression", "level", "volume_size", "silent",
           "restart_prompt_when_silent", "codepage", "preview", "preview_page", "url", "icon"});
  // The code page first: every text after it is converted to it.
  int64_t cp = s.IntIn("codepage", 1252, 0, 65535);
  // IntIn has already bounded the value to 0 to 65535, so the casts to int lose nothing.
  if (!IsSupportedCodePage(static_cast<int>(cp)))
    ctx.Fail(s.LineOfKey("codepage"),
             "setup.codepage " + std::to_string(cp) + " is not supported (" + SupportedCodePages() + ")");
  ctx.codePage = p.codePage = static_cast<int>(cp);
  std::optional<std::string> name = s.Str("name"), version = s.Str("version");
  if (!name || name->empty()) ctx.Fail(s.line(), "setup.name is missing: the product name shown to the user");
  // An empty version is accepted, unlike an empty name; just its absence is an error.
  if (!version) ctx.Fail(s.line(), "setup.version is missing");
  p.name = *name;
  p.version = *version;
  p.publisher = s.Str("publisher", "");
  // The results are dropped: the calls are made for the error, with its line, when a character has
  // no place in the code page.
  for (const char* k : {"name", "version", "publisher"}) s.Ansi(k);  // each must fit the code page
  // Kept for ParsePart, which reports faults in an inherited display name at this line.
  p.nameLine = s.LineOfKey("name");
  p.versionText = s.Ansi("version").value_or("");
  p.publisherText = s.Ansi("publisher").value_or("");
  p.url = s.Ansi("url").value_or("");
  // Converted before the check, because RelativePath judges names in the code page. The final
  // false refuses an empty icon path.
  if (std::optional<std::string> icon = s.Ansi("icon"))
    p.icon = RelativePath(ctx, s.LineOfKey("icon"), "setup.icon", *icon, false);
  // Substitution happens when a key is read, so these values reach keys read from here on and not
  // url or icon above. They replace variables of the same name that were already defined.
  ctx.vars["name"] = p.name;
  ctx.vars["version"] = p.version;
  ctx.vars["publisher"] = p.publisher;

  // lexically_normal resolves "." and ".." in the text alone, so the output need not exist yet.
  p.output = ProjectPath(ctx, s.Str("output", "setup.exe")).lexically_normal().string();
  // Choice returns the position in its list, so the list and the chain of comparisons must be
  // changed together.
  if (std::optional<size_t> c = s.Choice("compression", {"zlib", "bzip2", "auto"}))
    p.compression = *c == 0 ? Compression::Zlib : *c == 1 ? Compression::Bzip2 : Compression::Auto;
  if (std::optional<size_t> l = s.Choice("level", {"fast", "normal", "max"}))
    p.level = *l == 0 ? Level::Fast : *l == 1 ? Level::Normal : Level::Max;
  // Takes an integer as it stands or a string through ParseSize. A negative integer enters none of
  // the branches, leaves size empty and gets the message about sizes, while a boolean or an array
  // gets the one about types.
  if (const toml::node* v = s.Find("volume_size")) {
    p.volumeOrigin = {LineOf(*v), "setup.volume_size"};
    std::optional<uint64_t> size;
    if (v->is_integer() && v->as_integer()->get() >= 0)
      size = static_cast<uint64_t>(v->as_integer()->get());
    else if (v->is_string())
      size = ParseSize(*s.Str("volume_size"));
    else if (!v->is_integer())
      s.WrongType("volume_size", *v, "a size such as \"1440KB\"");
    if (!size) ctx.Fail(LineOf(*v), "setup.volume_size must be a size such as \"1440KB\", \"650MB\" or \"0\"");
    p.volumeSize = *size;
  }
  if (s.Bool("silent", false)) p.settings.windowFlags |= settings::kSilentInstall;
  if (s.Bool("restart_prompt_when_silent", false)) p.settings.windowFlags |= settings::kRestartPromptWhenSilent;
  // Naming a preview page turns the preview on by itself, even beside preview = false.
  if (s.Has("preview_page") || s.Bool("preview", false)) {
    // Stands for "no page named"; it cannot equal a page kind, since those fit in 8 bits.
    uint16_t page = 0xFFFF;
    if (std::optional<std::string> pp = s.Str("preview_page")) {
      std::optional<uint8_t> k = PageKind(*pp);
      if (!k) ctx.Fail(s.LineOfKey("preview_page"), "setup.preview_page: unknown page '" + *pp + "'");
      page = *k;
    }
    p.preview = std::make_pair(page, uint16_t{0});
  }
}

void ParseBackground(const Context& ctx, const Table& b, Project& p) {
  b.Allow({"mode", "color", "gradient_end", "framed", "maximized", "image_layout", "image_x", "image_y", "images",
           "title", "title_style"});
  // ParseSetup may already have set bits in these flags, so this function adds bits and does not
  // assign the whole value.
  uint32_t& f = p.settings.windowFlags;
  bool full = b.Choice("mode", {"window", "fullscreen"}).value_or(0) == 1;
  if (full) f |= 0x0002;
  p.settings.backgroundColor = ParseColour(b, "color", 0x00800000);
  // The flag records that a gradient is wanted; the colour cannot, because 0 is a colour too.
  if (b.Has("gradient_end")) {
    p.settings.gradientEndColor = ParseColour(b, "gradient_end", 0);
    f |= 0x0004;
  }
  if (b.Bool("maximized", false)) f |= 0x0008;
  if (b.Bool("framed", false)) f |= 0x0010;
  // The first choice of each list is the default and sets no bit. A centred image_x with a bottom
  // image_y adds 0x0100 and 0x2000, together 0x2100.
  size_t layout = b.Choice("image_layout", {"position", "stretch", "tile"}).value_or(0);
  if (layout == 1) f |= 0x0020;
  if (layout == 2) f |= 0x0040;
  size_t x = b.Choice("image_x", {"left", "center", "right"}).value_or(0);
  if (x == 1) f |= 0x0100;
  if (x == 2) f |= 0x0200;
  size_t y = b.Choice("image_y", {"top", "center", "bottom"}).value_or(0);
  if (y == 1) f |= 0x1000;
  if (y == 2) f |= 0x2000;
  for (const Table& img : b.Tables("images")) {
    img.Allow({"file", "screen"});
    std::optional<std::string> file = img.Str("file");
    if (!file) ctx.Fail(img.line(), img.Key("file") + " is missing");
    BackgroundImageSpec spec;
    spec.image = ReadBmp(ctx, img.LineOfKey("file"), img.Key("file"), *file);
    // Without a screen key the image counts as made for a screen of its own size.
    spec.screenWidth = spec.image.width;
    spec.screenHeight = spec.image.height;
    if (std::optional<std::string> screen = img.Str("screen")) {
      unsigned w = 0, h = 0;
      char tail = 0;
      // The extra %c detects trailing text: "1024x768" fills two fields and passes, "1024x768p"
      // fills three and fails, "1024" fills one and fails. The upper limit also keeps the casts to
      // int32_t in range.
      if (std::sscanf(screen->c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w == 0 || h == 0 || w > 100000 || h > 100000)
        ctx.Fail(img.LineOfKey("screen"), img.Key("screen") + " must be a screen size such as \"1024x768\"");
      spec.screenWidth = static_cast<int32_t>(w);
      spec.screenHeight = static_cast<int32_t>(h);
    }
    p.backgroundImages.push_back(std::move(spec));
  }
  std::optional<std::string> title = b.Ansi("title");
  // An empty title counts as none, so no style is built for it.
  if (title && !title->empty()) p.backgroundTitle = *title;
  if (std::optional<Table> st = b.Sub("title_style")) {
    // Checked even when there is no title, so a misspelt key is still reported.
    st->Allow({"color", "shadow_color", "align", "font"});
    if (!p.backgroundTitle) ctx.Warn(st->line(), "background.title_style without a background.title has no effect");
  }
  if (p.backgroundTitle) {
    std::optional<Table> st = b.Sub("title_style");
    uint32_t colour = st ? ParseColour(*st, "color", 0x00FFFFFF) : 0x00FFFFFF;
    uint32_t shadow = st ? ParseColour(*st, "shadow_color", 0) : 0;
    uint32_t right = st ? static_cast<uint32_t>(st->Choice("align", {"left", "right"}).value_or(0)) : 0;
    writer::LogFont font;
    font.faceName = "Arial";
    // As in a Windows LOGFONT, a negative height sets the character height and not the cell
    // height.
    font.height = -48;
    font.weight = 700;
    font.italic = 1;
    font.charSet = CharSetOf(ctx.codePage);
    if (st) {
      // The defaults above are handed to ParseFont as its starting font.
      if (std::optional<Table> ft = st->Sub("font")) font = ParseFont(*ft, font, ctx.codePage);
    }
    Bytes style;
    // The order in the record is fixed: shadow, colour and alignment as 32-bit values, then the
    // font. It differs from the order in which they are read.
    for (uint32_t v : {shadow, colour, right}) writer::Put32(style, v);
    writer::AppendLogFont(style, font);
    p.titleStyle = style;
    if (!full) ctx.Warn(b.LineOfKey("title"), "background.title is drawn in fullscreen mode only");
  }
}

WizardSpec ParseWizard(const Context& ctx, const std::optional<Table>& w, Project& p) {
  WizardSpec spec;
  // The defaults are set before the early return, so a project without a wizard table still has a
  // font and both images.
  p.settings.wizardFont.faceName = "Tahoma";
  p.settings.wizardFont.height = -11;
  p.settings.wizardFont.charSet = CharSetOf(ctx.codePage);
  p.sideImage = DefaultSideImage(kSideWidth, SideImageHeight(p.settings.wizardHeight));
  p.headerImage = DefaultHeaderImage(kHeaderImageSize);
  if (!w) return spec;
  w->Allow({"width", "height", "font", "pages", "license", "license_text", "information", "information_text",
            "side_image", "header_image", "page_title_in_caption", "install_before_completion", "skip_completion",
            "texts"});
  p.settings.wizardWidth = static_cast<int32_t>(w->IntIn("width", 497, 400, 2000));
  p.settings.wizardHeight = static_cast<int32_t>(w->IntIn("height", 360, 300, 2000));
  // Built again because the image's height follows the window height, which has just been read. It
  // must come before the image loop below, or it would overwrite the user's own side image.
  p.sideImage = DefaultSideImage(kSideWidth, SideImageHeight(p.settings.wizardHeight));
  if (std::optional<Table> f = w->Sub("font"))
    p.settings.wizardFont = ParseFont(*f, p.settings.wizardFont, ctx.codePage);
  if (w->Has("pages")) {
    spec.pages = ParsePages(*w);
    // Lets later code tell a pages key that was given from one that was left out.
    spec.pagesGiven = true;
    spec.pagesLine = w->LineOfKey("pages");
  }
  for (auto [key, inlineKey, target, line] :
       {std::make_tuple("license", "license_text", &spec.license, &spec.licenseLine),
        std::make_tuple("information", "information_text", &spec.information, &spec.informationLine)}) {
    // Presence alone decides, so the pair is refused even when one of the two is empty.
    if (w->Has(key) && w->Has(inlineKey))
      ctx.Fail(w->LineOfKey(inlineKey), w->Key(key) + " and " + w->Key(inlineKey) + " exclude each other");
    if (std::optional<std::string> file = w->Str(key)) {
      *target = ReadText(ctx, w->LineOfKey(key), w->Key(key), *file);
      *line = w->LineOfKey(key);
    } else if (std::optional<std::string> text = w->Ansi(inlineKey)) {
      *target = *text;
      *line = w->LineOfKey(inlineKey);
    }
  }
  for (auto [key, image] :
       {std::make_pair("side_image", &p.sideImage), std::make_pair("header_image", &p.headerImage)}) {
    // Three cases: no key keeps the default image, an empty string removes it, and a file name
    // replaces it.
    if (std::optional<std::string> file = w->Str(key)) {
      if (file->empty())
        image->reset();
      else
        *image = ReadBmp(ctx, w->LineOfKey(key), w->Key(key), *file);
    }
  }
  // These are flags of a part, so they go back in the spec and not into the window flags.
  if (w->Bool("page_title_in_caption", false)) spec.wizardOptions |= part::kPageTitleInCaption;
  if (w->Bool("install_before_completion", false)) spec.wizardOptions |= part::kInstallBeforeEndPage;
  if (w->Bool("skip_completion", false)) spec.wizardOptions |= part::kSkipEndPage;
  if (std::optional<Table> t = w->Sub("texts")) spec.texts = ParseTextOverrides(*t);
  return spec;
}

}  // namespace kestrin::builder::project_parse
