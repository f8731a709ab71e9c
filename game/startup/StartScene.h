#pragma once

// Builds the engine's one start scene: the UI canvas, the main camera, the object carrying Main and
// the objects carrying the component singletons. Main's start hook runs on the first frame, after
// every creation hook of this scene.
void BuildStartScene();
