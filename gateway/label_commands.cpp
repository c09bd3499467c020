// The handlers that read or write the labelling and the energies without
// optimizing: SetLabels (s), GetLabels (g) and Energy (n), and the label
// output that the move commands return as well.
#include "gateway/gateway.h"
#include "optimizer/lumora.h"

mxArray* makeLabelOutput(const Lumora& object) {
    // Shaped like the grid: X-by-Y, X-by-Y-by-Z for a volume, 1-by-N on a
    // general graph.
    int32_t shape[3];
    const int32_t ndim = object.labelShape(shape);
    mwSize dims[3];
    for (int32_t k = 0; k < ndim; ++k) dims[k] = static_cast<mwSize>(shape[k]);
    mxArray* out = mxCreateNumericArray(static_cast<mwSize>(ndim), dims, mxINT32_CLASS, mxREAL);
    if (object.numPixels() > 0) object.exportLabels(static_cast<int32_t*>(mxGetData(out)));
    return out;
}

namespace {

mxArray* makeEnergyOutput(EnergyValue value) {
    mwSize dims[1] = {1};
    mxArray* out = mxCreateNumericArray(1, dims, mxSINGLE_CLASS, mxREAL);
    *static_cast<float*>(mxGetData(out)) = value;
    return out;
}

}  // namespace

void handleSetLabels(Lumora& object, int nlhs, mxArray*[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 3) mexErrMsgIdAndTxt("Labrix:SetLabels", "Wrong number of input arguments");
    if (mxGetClassID(prhs[2]) != mxINT32_CLASS) mexErrMsgIdAndTxt("Labrix:SetLabels", "labels array not int32");
    if (mxGetNumberOfElements(prhs[2]) != static_cast<size_t>(object.numPixels()))
        mexErrMsgIdAndTxt("Labrix:SetLabels", "wrong number of elements in labels array");
    if (nlhs != 1) mexErrMsgIdAndTxt("Labrix:SetLabels", "wrong number of output parameters");
    if (object.numPixels() > 0) object.setAllLabels(static_cast<const int32_t*>(mxGetData(prhs[2])));
}

void handleGetLabels(Lumora& object, int nlhs, mxArray* plhs[], int nrhs, const mxArray*[]) {
    if (nrhs != 2) mexErrMsgIdAndTxt("Labrix:GetLabels", "Wrong number of input arguments");
    if (nlhs != 2) mexErrMsgIdAndTxt("Labrix:GetLabels", "Wrong number of output arguments");
    plhs[1] = makeLabelOutput(object);
}

// [h, smooth, data] or [h, smooth, data, labelcost]: the label costs of
// the labels in use come as a further output (0 without label costs).
void handleEnergy(Lumora& object, int nlhs, mxArray* plhs[], int nrhs, const mxArray*[]) {
    if (nrhs != 2) mexErrMsgIdAndTxt("Labrix:Energy", "Too many input arguments");
    if (nlhs != 3 && nlhs != 4) mexErrMsgIdAndTxt("Labrix:Energy", "wrong number of output arguments");
    // The smoothness energy first: with neither cost set, its message wins.
    const EnergyValue smoothness = object.smoothnessEnergy();
    const EnergyValue data = object.dataEnergy();
    const EnergyValue label = nlhs == 4 ? object.labelCostEnergy() : 0;
    plhs[1] = makeEnergyOutput(smoothness);
    plhs[2] = makeEnergyOutput(data);
    if (nlhs == 4) plhs[3] = makeEnergyOutput(label);
}
