/*
 * Logs the calls made on a context and can issue them again on another one. Context hands a call
 * and its arguments to willCall(), which stores them as an entry together with the matrix, clip
 * bounds and shadow of that moment. replay() later walks the entries in order and turns each back
 * into the matching public call, reading the arguments from the positions where Context put them.
 */
#include "fw_graphics.h"

namespace fw::cg {

void RecordingContext::willCall(Call call, const CallArgs& args)
{
    if (nested_ > 0) {
        return;
    }
    // Context reports before it changes anything, so the entry for a translate has the matrix
    // without that translation.
    entries_.push_back({call, args, state().ctm, state().clipBounds, state().shadow});
}

const char* RecordingContext::nameOf(Call call)
{
    // Indexed by the numeric value of Call, so the names must stand in the order of that enum; a
    // new call needs its name at the same position.
    static const char* const kNames[] = {
        "saveGState", "restoreGState", "translate", "scale", "rotate", "concatCTM", "setFillColor",
        "setStrokeColor", "setAlpha", "setLineWidth", "setLineCap", "setLineJoin", "setShadow",
        "setInterpolationQuality", "beginPath", "moveTo", "lineTo", "addQuadCurveTo", "addCurveTo",
        "addArcToPoint", "addArc", "addRect", "addEllipseInRect", "addPath", "closePath", "fillPath", "strokePath",
        "clip", "fillRect", "strokeRect", "clearRect", "clipToRect", "drawLinearGradient", "drawRadialGradient",
        "drawImage", "drawText", "beginTransparencyLayer", "endTransparencyLayer"};
    return kNames[static_cast<size_t>(call)];
}

// Works from the arguments alone; the matrix, clip bounds and shadow stored beside them are not
// used. The calls build on the target's own matrix, so a recording comes out twice as large on a
// fresh context of scale 2 as on one of scale 1.
void RecordingContext::replay(Context& target) const
{
    for (const Entry& e : entries_) {
        const std::vector<double>& n = e.args.numbers;
        // Being a lambda, it reads n only in the cases that call it; other kinds may have fewer
        // than four numbers.
        auto rect = [&] { return Rect::make(n[0], n[1], n[2], n[3]); };
        switch (e.kind) {
        case Call::saveGState: target.saveGState(); break;
        case Call::restoreGState: target.restoreGState(); break;
        case Call::translate: target.translate(n[0], n[1]); break;
        case Call::scale: target.scaleBy(n[0], n[1]); break;
        case Call::rotate: target.rotate(n[0]); break;
        case Call::concatCTM: target.concatCTM(e.args.transform); break;
        case Call::setFillColor: target.setFillColor(*e.args.color); break;
        case Call::setStrokeColor: target.setStrokeColor(*e.args.color); break;
        case Call::setAlpha: target.setAlpha(n[0]); break;
        case Call::setLineWidth: target.setLineWidth(n[0]); break;
        case Call::setLineCap: target.setLineCap(static_cast<LineCap>(n[0])); break;
        case Call::setLineJoin: target.setLineJoin(static_cast<LineJoin>(n[0])); break;
        case Call::setShadow: target.setShadow(e.args.shadow); break;
        case Call::setInterpolationQuality:
            target.setInterpolationQuality(static_cast<InterpolationQuality>(n[0]));
            break;
        case Call::beginPath: target.beginPath(); break;
        case Call::moveTo: target.moveTo(n[0], n[1]); break;
        case Call::lineTo: target.lineTo(n[0], n[1]); break;
        case Call::addQuadCurveTo: target.addQuadCurveTo(n[0], n[1], n[2], n[3]); break;
        case Call::addCurveTo: target.addCurveTo(n[0], n[1], n[2], n[3], n[4], n[5]); break;
        case Call::addArcToPoint: target.addArcToPoint(n[0], n[1], n[2], n[3], n[4]); break;
        case Call::addArc: target.addArc({n[0], n[1]}, n[2], n[3], n[4], n[5] != 0); break;
        case Call::addRect: target.addRect(rect()); break;
        case Call::addEllipseInRect: target.addEllipseInRect(rect()); break;
        case Call::addPath: target.addPath(*e.args.path); break;
        case Call::closePath: target.closePath(); break;
        // The path in the arguments is already in device space and is ignored. The target has
        // built its own from the path entries replayed before this one.
        case Call::fillPath: target.fillPath(static_cast<FillRule>(n[0])); break;
        case Call::strokePath: target.strokePath(); break;
        case Call::clip: target.clip(static_cast<FillRule>(n[0])); break;
        case Call::fillRect: target.fillRect(rect()); break;
        case Call::strokeRect: target.strokeRect(rect()); break;
        case Call::clearRect: target.clearRect(rect()); break;
        case Call::clipToRect: target.clipToRect(rect()); break;
        case Call::drawLinearGradient:
            target.drawLinearGradient(*e.args.gradient, {n[0], n[1]}, {n[2], n[3]}, {n[4] != 0, n[5] != 0});
            break;
        case Call::drawRadialGradient:
            target.drawRadialGradient(*e.args.gradient, {n[0], n[1]}, n[2], {n[3], n[4]}, n[5],
                                      {n[6] != 0, n[7] != 0});
            break;
        case Call::drawImage: target.drawImage(*e.args.image, rect()); break;
        case Call::drawText:
            target.drawText(e.args.text, *e.args.font, *e.args.color, rect(), static_cast<TextAlignment>(n[4]),
                            static_cast<LineBreakMode>(n[5]));
            break;
        // The recorded alpha is not passed on, since the target has its own from the setAlpha
        // entries replayed earlier.
        case Call::beginTransparencyLayer: target.beginTransparencyLayer(); break;
        case Call::endTransparencyLayer: target.endTransparencyLayer(); break;
        }
    }
}

} // namespace fw::cg
