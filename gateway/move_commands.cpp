// The handlers of the optimizing modes: Expand (e) and swap (a).
//
// Usage (h the handle, f = labrixgate):
//   [h, labels] = f(h, 'e')                        expansion to convergence
//   [h, labels] = f(h, 'e', n)                     at most n passes (n = 1: one pass)
//   [h, labels] = f(h, 'e', [], label)             one expansion move on label
//   [h, labels] = f(h, 'e', [], label, indices)    the move on the listed pixels
//                                                  only (int32, 0-based)
//   [h, labels] = f(h, 'a')                        swap to convergence
//   [h, labels] = f(h, 'a', n)                     at most n passes (n = 1: one pass)
//   [h, labels] = f(h, 'a', label1, label2)        one swap move, label1 as alpha
//   h = f(h, 'v', flag)                            progress lines of long passes on/off
//   h = f(h, 'v', flag, seconds)                   ... printed from seconds into a pass
// The labels output is optional. The output count is checked after the
// operation has run, so a call asking for too many outputs still changes
// the labelling before it fails.
#include <cmath>

#include "gateway/gateway.h"
#include "optimizer/lumora.h"

namespace {

// The output rule shared by both modes, applied after the operation.
void storeLabelsOutput(const char* id, const Lumora& object, int nlhs, mxArray* plhs[]) {
    if (nlhs > 2) mexErrMsgIdAndTxt(id, "too many output arguments");
    if (nlhs == 2) plhs[1] = makeLabelOutput(object);
}

}  // namespace

void handleExpand(Lumora& object, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const char* id = "Labrix:Expand";
    if (nrhs > 5) mexErrMsgIdAndTxt(id, "Too many input arguments");
    if (nrhs == 2) {
        object.expansion();
    } else if (nrhs == 3) {
        int32_t n = 0;
        GetScalar(prhs[2], n);
        if (n == 1) object.expansionPass();
        else object.expansion(n);
    } else {
        const int32_t* indices = nullptr;
        int32_t count = 0;
        if (nrhs == 5) {
            if (mxGetClassID(prhs[4]) != mxINT32_CLASS) mexErrMsgIdAndTxt(id, "indices must be int32");
            const size_t elements = mxGetNumberOfElements(prhs[4]);
            if (elements > static_cast<size_t>(object.numPixels())) mexErrMsgIdAndTxt(id, "too many indices");
            count = static_cast<int32_t>(elements);
            indices = static_cast<const int32_t*>(mxGetData(prhs[4]));
        }
        if (mxGetNumberOfElements(prhs[2]) > 0) mexErrMsgIdAndTxt(id, "third argument must empty");
        int32_t label = 0;
        GetScalar(prhs[3], label);
        if (indices) object.expandOnLabelAt(label, indices, count);
        else object.expandOnLabel(label);
    }
    storeLabelsOutput(id, object, nlhs, plhs);
}

void handleSwap(Lumora& object, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const char* id = "Labrix:swap";
    if (nrhs > 4) mexErrMsgIdAndTxt(id, "Too many input arguments");
    if (nrhs == 2) {
        object.swap();
    } else if (nrhs == 3) {
        int32_t n = 0;
        GetScalar(prhs[2], n);
        if (n == 1) object.swapPass();
        else object.swap(n);
    } else {
        int32_t labels[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            GetScalar(prhs[2 + k], labels[k]);
            if (labels[k] < 0 || labels[k] >= object.numLabels()) mexErrMsgIdAndTxt(id, "invalid label value");
        }
        object.swapLabels(labels[0], labels[1]);
    }
    storeLabelsOutput(id, object, nlhs, plhs);
}

void handleProgress(Lumora& object, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    (void)plhs;
    const char* id = "Labrix:progress";
    if (nrhs < 3) mexErrMsgIdAndTxt(id, "expected labrixgate(h, 'v', flag) or labrixgate(h, 'v', flag, seconds)");
    if (nrhs > 4) mexErrMsgIdAndTxt(id, "Too many input arguments");
    if (nlhs > 1) mexErrMsgIdAndTxt(id, "too many output arguments");
    // Both values are read and checked before the object changes.
    double values[2] = {0, Lumora::kDefaultProgressAfter};
    for (int k = 2; k < nrhs; ++k) {
        const mxArray* a = prhs[k];
        const mxClassID cls = mxGetClassID(a);
        const bool numeric = cls == mxLOGICAL_CLASS || cls == mxDOUBLE_CLASS || cls == mxSINGLE_CLASS ||
                             (cls >= mxINT8_CLASS && cls <= mxUINT64_CLASS);
        if (!numeric || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfElements(a) != 1)
            mexErrMsgIdAndTxt(id, k == 2 ? "flag must be a logical or numeric scalar"
                                         : "seconds must be a real numeric scalar");
        double v = 0;
        switch (cls) {
            case mxLOGICAL_CLASS: v = *static_cast<const mxLogical*>(mxGetData(a)) ? 1 : 0; break;
            case mxDOUBLE_CLASS: v = *static_cast<const double*>(mxGetData(a)); break;
            case mxSINGLE_CLASS: v = *static_cast<const float*>(mxGetData(a)); break;
            case mxINT8_CLASS: v = *static_cast<const int8_t*>(mxGetData(a)); break;
            case mxUINT8_CLASS: v = *static_cast<const uint8_t*>(mxGetData(a)); break;
            case mxINT16_CLASS: v = *static_cast<const int16_t*>(mxGetData(a)); break;
            case mxUINT16_CLASS: v = *static_cast<const uint16_t*>(mxGetData(a)); break;
            case mxINT32_CLASS: v = *static_cast<const int32_t*>(mxGetData(a)); break;
            case mxUINT32_CLASS: v = *static_cast<const uint32_t*>(mxGetData(a)); break;
            case mxINT64_CLASS: v = static_cast<double>(*static_cast<const int64_t*>(mxGetData(a))); break;
            default: v = static_cast<double>(*static_cast<const uint64_t*>(mxGetData(a))); break;
        }
        if (std::isnan(v)) mexErrMsgIdAndTxt(id, k == 2 ? "flag must not be NaN" : "seconds must not be NaN");
        if (k == 3 && !(v >= 0 && v <= 1e9)) mexErrMsgIdAndTxt(id, "seconds must be from 0 to 1e9");
        values[k - 2] = v;
    }
    object.setProgressReport(values[0] != 0, values[1]);
}
