// The About box: the product picture, name and version.
#pragma once

#include "ui/Component.h"
#include "ui/Form.h"

namespace zentrel::app {

class TForm2 : public ui::Form {
 public:
  TForm2();

  ui::Image Image1{*this, "Image1"};
  ui::Label Label1{*this, "Label1"};
  ui::Label Label2{*this, "Label2"};
  ui::Label Label3{*this, "Label3"};
  ui::Label Label4{*this, "Label4"};
};

// The About box while it is shown, null otherwise.
extern TForm2* Form2;

}  // namespace zentrel::app
