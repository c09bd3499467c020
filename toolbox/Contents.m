% Labrix: exact-move multi-label energy optimization for image labelling.
% Version 0.1.0
%
% A labelling problem is a grid (or a graph whose neighbour pairs you list),
% a number of labels, a data cost per pixel and label, and a smoothness cost
% per neighbour pair. Expansion and swap moves lower the total energy, each
% solved exactly as one minimum cut. Labels and pixel indices exchanged with
% the modules are 0-based int32; a grid labelling is W-by-H, shaped like the
% image whose pixels it labels.
%
% Modules
%   labrixnew            - Build an optimizer object from cost tables; returns its handle.
%   labrixgate           - Labels, energies, expansion, swap and close by handle.
%   labrixset            - New data costs, smoothness or weights for a live object.
%   colshift             - Shift column i of a matrix circularly by i times a step.
%
% Class
%   Labrix               - Handle class over both modules; closes itself when cleared.
%
% Utilities
%   labrix_weights       - Contrast weights for 'Weights' from an image or a volume.
%
% Demos
%   labrix_demo          - Stereo disparity on a synthesised pair (or yours), PNG output.
%   labrix_segment_demo  - Two-label and four-label segmentation of a noisy image.
%   labrix_volume_demo   - Four-label segmentation of a noisy volume (3-D grid), PNG of slices.
%   labrix_fit_demo      - Lines fitted to points with outliers: expansion with label costs.
%   labrix_batch_demo    - A batch of problems on all cores (parcellfun, octave-parallel).
%   labrix_interactive_demo - Interactive segmentation: strokes change data costs, re-solves.
%   In Octave, `demo labrix_demo` runs a demo's examples at a small size and
%   `test labrix_demo` its embedded tests.
%
% Quick start
%   D = rand(3, 40, 30);                       % L-by-W-by-H data costs
%   obj = Labrix(D, 1 - eye(3), 'Verbose', true);
%   labels = obj.expand();                     % 40-by-30 int32, labels 0..2
%   [total, data, smooth] = obj.energy();
%   clear obj
%
% Objects and handles live in the process that made them: a batch on worker
% processes builds and closes its objects inside each worker (see
% labrix_batch_demo).
%
% Labrix is free software under the BSD 3-Clause licence (BSD-3-Clause),
% copyright 2026 The Labrix developers.
