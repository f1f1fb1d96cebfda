// A codec header using the toolkit: the layer check refuses it.
#pragma once

#include <QWidget>
