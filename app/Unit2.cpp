/*
 * Builds the About box as a fixed-size dialog in its constructor: the form's own properties first,
 * then the picture and four labels at hard-coded positions inside the 234 by 203 client area.
 */
#include "app/Unit2.h"

#include "app/ProductTexts.h"

namespace zentrel::app {

TForm2* Form2 = nullptr;

TForm2::TForm2() {
  SetCaption("About Zentrel");
  SetPosition(338, 203);
  SetClientSize(234, 203);
  SetBorderStyle(ui::BorderStyle::bsDialog);
  SetBorderIcons(ui::biSystemMenu);
  SetColor(ui::Color::clBtnFace);
  SetFont({"MS Sans Serif", 11, false});

  // Centred across the form: (234 - 64) / 2 = 85, so another client width needs another left edge.
  Image1.SetBounds(85, 24, 64, 64);
  Image1.SetPicture(ui::PictureKind::kBitmap, "PRODUCT");

  const ui::Font title{"MS Sans Serif", 13, true};
  const ui::Font smallPrint{"MS Sans Serif", 12, false};
  Label1.SetBounds(73, 104, 79, 16);
  Label1.SetFont(title);
  Label1.SetCaption("Zentrel");
  Label2.SetBounds(70, 128, 94, 16);
  Label2.SetFont(title);
  Label2.SetCaption(AboutVersionLine());
  Label3.SetBounds(24, 152, 185, 13);
  Label3.SetFont(smallPrint);
  Label3.SetCaption("Keeps your disc drive supplied.");
  Label4.SetBounds(75, 176, 83, 13);
  Label4.SetFont(smallPrint);
  Label4.SetCaption(ZENTREL_COPYRIGHT);
}

}  // namespace zentrel::app
