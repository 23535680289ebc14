// How the kit's painted widgets present themselves to assistive technology (Qt accessibility,
// which reaches screen readers over AT-SPI): each class gets a proper role; names come from the
// widgets' accessible names. Buttons use Qt's own button interface (name, pressed, checked,
// disabled).
#pragma once

namespace tovalen::KitAccessibility {
/// Installs the kit's accessibility factory once; every kit widget calls it when it is made.
void ensure();
}  // namespace tovalen::KitAccessibility
