// The program's Chinese text drawn with real glyphs. On a machine without a
// font that covers it, every character comes out as the same empty box (or
// nothing at all), exactly like a code point that no font maps.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "commands/folders.h"
#include "e2e_support.h"

namespace {

using FontsTest = velloom::e2e::AppTest;

// For each element of the page, every Han character of its text is drawn
// alone into a canvas in the element's own font (style, weight and family
// list at a larger size), and its pixels are compared with those of a
// private-use code point of plane 16 that no font maps.
constexpr const char* kGlyphScript = R"(
  const missing = String.fromCodePoint(0x10FFFD);
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 64;
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (ch) => {
    ctx.clearRect(0, 0, 64, 64);
    ctx.fillText(ch, 8, 48);
    const alpha = [];
    const data = ctx.getImageData(0, 0, 64, 64).data;
    for (let i = 3; i < data.length; i += 4) alpha.push(data[i]);
    return alpha.join(',');
  };
  const out = [];
  for (const selector of ['.titlebar .brand span', 'main h1', 'main .tagline']) {
    const el = document.querySelector(selector);
    const style = getComputedStyle(el);
    ctx.font = `${style.fontStyle} ${style.fontWeight} 40px ${style.fontFamily}`;
    ctx.fillStyle = '#000';
    const box = draw(missing);
    const chars = [...new Set([...el.textContent].filter((c) => /\p{Script=Han}/u.test(c)))];
    const images = chars.map(draw);
    out.push({
      selector,
      text: el.textContent,
      han: chars.length,
      inked: images.filter((img) => img.split(',').some((a) => a !== '0')).length,
      likeMissing: chars.filter((c, i) => images[i] === box),
      distinct: new Set(images).size,
    });
  }
  canvas.remove();
  return out;)";

TEST_F(FontsTest, PageTextDrawnWithRealGlyphs) {
  const nlohmann::json r = js(kGlyphScript);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["text"], "墨屿鹿");
  EXPECT_EQ(r[1]["text"], "墨屿鹿");
  for (const auto& e : r) {
    SCOPED_TRACE(e["selector"].get<std::string>());
    ASSERT_GE(e["han"].get<int>(), 3);
    // Every character leaves ink, none looks like the missing glyph, and no
    // two characters look alike.
    EXPECT_EQ(e["inked"], e["han"]);
    EXPECT_EQ(e["likeMissing"], nlohmann::json::array());
    EXPECT_EQ(e["distinct"], e["han"]);
  }
}

// Text that the toolkit draws itself (the window's title for the desktop,
// the folder dialog's title) has a glyph for every character in the
// toolkit's default font.
TEST_F(FontsTest, ToolkitTextHasEveryGlyph) {
  fw::gtk::WindowRecord* rec = harness_->backend().find("main");
  ASSERT_NE(rec, nullptr);
  const std::string texts[] = {gtk_window_get_title(GTK_WINDOW(rec->window)),
                               std::string(velloom::kPickDirectoryTitle)};
  for (const std::string& text : texts) {
    GtkWidget* label = gtk_label_new(text.c_str());
    g_object_ref_sink(label);
    PangoLayout* layout = gtk_widget_create_pango_layout(label, text.c_str());
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << text;
    g_object_unref(layout);
    g_object_unref(label);
  }
}

}  // namespace
