#pragma once

class QWidget;

// The first window of the program, created without parent; the caller shows it and marks it to be
// deleted when closed.
QWidget *createFirstWindow();
