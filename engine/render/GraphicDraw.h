#pragma once
#include "engine/render/Painter.h"

namespace qf {
class Text;
class Texture2D;
class UITree;

namespace render {

// Draws the built tree in its order through a backend: images (simple, sliced, filled), texts with
// their shadows and outlines (and the caret of `caretText`), particles and trails. Clips follow
// the masks.
void DrawTree(Painter& painter, const UITree& tree, const Text* caretText);

// The built-in textures graphics fall back on ("Sprites/white", "Sprites/soft", "Sprites/trail"),
// loaded again from the resources (a renderer start).
void LoadDefaultTextures();
const Texture2D& WhiteTexture();

}  // namespace render
}  // namespace qf
