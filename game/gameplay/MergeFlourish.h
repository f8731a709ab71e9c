#pragma once

class ClassSphere;

// A look only, on top of a merge's squash and burst: a spray of stars in the new ball's colour and
// a short pop of its face. The ball's body and collider keep their size, so the physics never feels it.
void PlayMergeFlourish(ClassSphere* ball);
