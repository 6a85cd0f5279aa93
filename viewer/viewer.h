// The viewer core shared by orrery_single and orrery_cluster: the window and
// its render state, the scene, the frame timing line and the rotation controls.
#pragma once

// Opens the window, registers the callbacks and sets the render state once.
// Returns before the event loop; the caller runs glutMainLoop next. When the
// window is closed the event loop returns instead of ending the process.
void initViewer(int* argc, char** argv, void (*display)());

// Clears the colour and depth buffers and draws both spheres into the back
// buffer for the current angle. Does not swap.
void drawScene();

// Prints "Time Taken: %f\n" with the seconds since `start` (an omp_get_wtime
// value) and flushes, so that every line leaves the process whole as soon as
// it is printed, on a terminal, a pipe or a file alike.
void reportFrameTime(double start);

// Step operations: turn the scene 2 degrees forward or back, or set it to 0,
// then post a redisplay.
void advanceDisplay();
void backDisplay();
void resetDisplay();

// GLUT input callbacks: "f", "b", "r" step once; a left, middle or right
// press makes GLUT run advanceDisplay, resetDisplay or backDisplay whenever
// it is idle.
void keyboard(unsigned char key, int x, int y);
void mouse(int button, int state, int x, int y);
